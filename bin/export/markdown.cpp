/*
 * Turns a session into a Markdown document. Renderer writes the head, then hands the events of the
 * effective conversation to add, which appends to the buffer of a Writer that remembers the open
 * block, the current section and the tool calls. Streamed answer and reasoning pieces grow an open
 * block, so end_block must run before anything else is written. A tool call is recorded when it
 * arrives and written with its result. Code fences come from fenced, which outgrows the backticks
 * in its content; closing ends fences that an answer or prompt leaves open.
 */
#include "bin/export/markdown.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/agent/recording.hpp"
#include "core/json/any.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"

namespace korvel::export_::markdown {

namespace {

// Joins lambdas into one visitor for std::visit. A lambda for the exact type is preferred to a
// generic one, which takes the remaining kinds.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;

std::string dump(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether the indented form of `value` stays within `limit` bytes of indentation and line ends,
// counting down what it spends. Values read by the store or the JSON reader nest at most 127
// deep, and so does this recursion.
bool indents_within(const nlohmann::json& value, std::size_t depth, std::size_t& limit) {
    if (!value.is_structured() || value.empty()) return true;
    // An item at depth 0 costs two spaces and a line feed, 3 bytes; one level down it costs 5.
    std::size_t line = 2 * (depth + 1) + 1;
    for (const auto& item : value) {
        // Compared before subtracting, since the unsigned limit would wrap around. It is passed on
        // by reference, so siblings and their children draw on one budget.
        if (limit < line) return false;
        limit -= line;
        if (!indents_within(item, depth + 1, limit)) return false;
    }
    return true;
}

// A value indented two spaces a level, unless the indentation would make it more than a few
// times as long as its compact text (a deep nest indents every line ever further): then the
// compact text, or `raw` where the value was read from one. Small values are always indented.
std::string pretty(const nlohmann::json& value, std::optional<std::string_view> raw = {}) {
    auto compact = raw ? std::string() : dump(value, -1);
    std::size_t size = raw ? raw->size() : compact.size();
    // For 1000 bytes of compact text the budget is 65536 + 8000 = 73536 bytes of indentation and
    // line ends.
    std::size_t limit = 65536 + 8 * size;
    if (indents_within(value, 0, limit)) return dump(value, 2);
    return raw ? std::string(*raw) : compact;
}

// Tool arguments as the model gave them: indented when they are JSON the store's reader takes
// (at most 127 levels deep), else the text as it stands.
std::string arguments_text(std::string_view arguments) {
    // The original text goes along as the fallback, so a value that would indent too far is shown
    // as the model wrote it.
    auto parsed = core::json::read_text(core::json::any, arguments);
    return parsed ? pretty(*parsed, arguments) : std::string(arguments);
}

// Holds a reference to the session, which must outlive it, and serves for one render, since that
// moves the buffer out.
class Renderer {
  public:
    explicit Renderer(const core::session::Session& session) : session_(session) {}

    std::string render() {
        head();
        for (const auto& entry : agent::conversation(session_))
            add(*entry.event);
        // The last answer may still be open: this closes its fence and sees to the line feed at
        // its end.
        w_.end_block();
        return std::move(w_.buffer);
    }

  private:
    const core::session::Session& session_;
    Writer w_;

    void put(std::string_view text) { w_.buffer += text; }

    void head() {
        const Event::Title* title = nullptr;
        const Event::Prompt* prompt = nullptr;
        // Runs over all events of the session, not just the effective conversation, and overwrites
        // as it goes, so the last title and the last prompt win.
        for (const auto& [time, event] : session_.events) {
            if (const auto* t = std::get_if<Event::Title>(&event.kind)) title = t;
            if (const auto* p = std::get_if<Event::Prompt>(&event.kind)) prompt = p;
        }
        std::string heading = title ? extension_common::view::single_line(title->title)
                              : session_.id.empty() ? std::string("Session")
                                                    : fmt::format("Session {}", session_.id);
        put(fmt::format("# {}\n\n", heading));
        if (title && !session_.id.empty()) put(fmt::format("- Session: `{}`\n", session_.id));
        if (prompt)
            put(fmt::format("- Model: `{}/{}:{}`\n", prompt->provider, prompt->model.name,
                            prompt->model.variant));
        for (const auto& damaged : session_.unreadable)
            put(fmt::format("- Left out: stored event {} cannot be read: {}\n", damaged.position,
                            extension_common::view::single_line(damaged.reason)));
    }

    void enter(Writer::Section section, std::string_view heading) {
        // Blocks in a row of the same section share one heading. Setting the section to None
        // beforehand forces a new one, as after a compaction.
        if (w_.section == section) return;
        w_.section = section;
        put(fmt::format("\n## {}\n", heading));
    }

    void add(const Event& event) {
        std::visit(overloaded{
                       [&](const Event::Prompt& prompt) { add_prompt(prompt); },
                       [&](const Event::Response& response) { add_response(response); },
                       [&](const Event::ToolResult& result) { add_result(result); },
                       [&](const Event::Interrupt&) {
                           // An open answer may hold an unclosed fence that would swallow the
                           // note. The section stays, so an answer that follows gets no new
                           // heading.
                           w_.end_block();
                           put("\n_Interrupted_\n");
                       },
                       [&](const Event::Compaction& compaction) {
                           w_.end_block();
                           w_.section = Writer::Section::None;
                           put("\n## Compaction\n\n" + fenced("text", compaction.summary) + "\n");
                       },
                       [&](const Event::Invocation&) { w_.calls.clear(); },
                       [&](const Event::Completion& completion) {
                           if (!completion.error) return;
                           w_.end_block();
                           put(fmt::format("\n_Error: {}_\n", completion.error->message()));
                       },
                       [](const auto&) {},
                   },
                   event.kind);
    }

    void add_prompt(const Event::Prompt& prompt) {
        if (prompt.system) {
            w_.end_block();
            // None makes enter below write the User heading even if the section was User before.
            w_.section = Writer::Section::None;
            put("\n## System\n\n" + fenced("text", *prompt.system) + "\n");
        }
        w_.end_block();
        enter(Writer::Section::User, "User");
        if (!core::text::is_blank(prompt.text)) {
            auto text = core::text::trim_end(prompt.text);
            put("\n");
            put(text);
            // A fence left open would turn the rest of the document into code: after a line of
            // three tildes and some code, closing adds another line of three tildes.
            put(closing(text));
            put("\n");
        }
        for (const auto& file : prompt.attachments)
            put(fmt::format("\n_Attachment: {} ({} bytes)_\n", file.media_type, file.data.size()));
    }

    void stream(Writer::Block kind, std::string_view text) {
        if (w_.block != kind) {
            w_.end_block();
            enter(Writer::Section::Assistant, "Assistant");
            w_.block = kind;
            put("\n");
            // Marks where the answer itself begins, so that end_block looks for open fences in it
            // and not in earlier text.
            w_.block_start = w_.buffer.size();
            if (kind == Writer::Block::Thinking) put("> ");
        }
        if (kind == Writer::Block::Answer) return put(text);
        // The quote mark is added right after a line feed, even when the next line comes with a
        // later piece, so the quote holds across pieces.
        for (char c : text) {
            w_.buffer += c;
            if (c == '\n') w_.buffer += "> ";
        }
    }

    void add_response(const Event::Response& response) {
        std::visit(
            overloaded{
                [&](const ModelResponse::Text& text) { stream(Writer::Block::Answer, text.text); },
                [&](const ModelResponse::Thinking& thinking) {
                    stream(Writer::Block::Thinking, thinking.text);
                },
                [&](const ModelResponse::ToolCall& call) {
                    w_.end_block();
                    // Nothing is written yet: the arguments arrive in pieces, and add_result
                    // writes name and arguments together.
                    w_.calls.push_back({call.id, call.name, {}});
                },
                [&](const ModelResponse::ToolArguments& piece) {
                    // Searched from the end, so with a repeated id the latest call gets the piece;
                    // pieces for an unknown id are dropped.
                    auto found =
                        std::find_if(w_.calls.rbegin(), w_.calls.rend(),
                                     [&](const Writer::Call& call) { return call.id == piece.id; });
                    if (found != w_.calls.rend()) found->arguments += piece.arguments;
                },
                [](const ModelResponse::ProviderState&) {},
            },
            response.response.kind);
    }

    void add_result(const Event::ToolResult& result) {
        w_.end_block();
        enter(Writer::Section::Assistant, "Assistant");
        std::string name = "unknown tool";
        std::string arguments;
        auto found = std::find_if(w_.calls.begin(), w_.calls.end(),
                                  [&](const Writer::Call& call) { return call.id == result.id; });
        if (found != w_.calls.end()) name = found->name, arguments = found->arguments;
        put(fmt::format("\n**Tool call** `{}`\n", name));
        if (!core::text::is_blank(arguments)) {
            put("\n" + fenced("json", arguments_text(arguments)) + "\n");
        }
        std::visit(overloaded{
                       [&](const ToolOutcome::Output& output) {
                           if (output.contents.empty()) return put("\n_Empty output_\n");
                           for (const auto& content : output.contents) {
                               put("\n");
                               put(content_block(content));
                               put("\n");
                           }
                       },
                       [&](const ToolOutcome::Failure& failure) {
                           put("\n_Failed:_\n\n" + fenced("text", failure.message) + "\n");
                       },
                       [&](const ToolOutcome::NotRun& not_run) {
                           put(fmt::format("\n_Not run: {}_\n", core::text::trim(not_run.reason)));
                       },
                   },
                   result.outcome.kind);
    }

    static std::string content_block(const core::session::Content& content) {
        return std::visit(
            overloaded{
                [](const core::session::Content::Text& text) { return fenced("text", text.text); },
                [](const core::session::Content::Json& json) {
                    return fenced("json", pretty(json.value));
                },
                [](const core::session::File& file) {
                    return fmt::format("_File: {} ({} bytes)_", file.media_type, file.data.size());
                },
            },
            content.kind);
    }
};

// The leading spaces and the fence run of one line: the run's character and length, and whether
// the run is the whole line after the spaces.
struct FenceRun {
    char character = 0;
    std::size_t length = 0;
    bool whole = false;
    bool backtick_after = false;  // a backtick follows the run on the line
};

std::optional<FenceRun> fence_run(std::string_view line) {
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ')
        ++spaces;
    // Four or more spaces make indented code in Markdown, where a fence has no effect.
    if (spaces > 3) return std::nullopt;
    auto rest = core::text::trim_end(line.substr(spaces));
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    // For two spaces, three backticks and `json` the result is a backtick run of length 3 that is
    // neither whole nor followed by a backtick.
    FenceRun run{rest[0]};
    while (run.length < rest.size() && rest[run.length] == run.character)
        ++run.length;
    run.whole = run.length == rest.size();
    run.backtick_after = rest.substr(run.length).find('`') != std::string_view::npos;
    return run;
}

}  // namespace

void Writer::end_block() {
    // Resetting the block first makes a second call do nothing, so callers need not know whether
    // one is open.
    auto closed = std::exchange(block, Block::None);
    if (closed == Block::None) return;
    // The view points into buffer, which is fine because closing returns a string of its own
    // before buffer grows.
    if (closed == Block::Answer) buffer += closing(std::string_view(buffer).substr(block_start));
    if (!buffer.ends_with('\n')) buffer += '\n';
}

std::string render(const core::session::Session& session) {
    return Renderer(session).render();
}

std::string fenced(std::string_view info, std::string_view text) {
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // A run of three backticks inside gives a fence of four, which the content cannot close.
    std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    // The format below adds the line feed before the closing fence, so those at the end of the
    // text would show as blank lines.
    while (text.ends_with('\n'))
        text.remove_suffix(1);
    return fmt::format("{}{}\n{}\n{}", fence, info, text, fence);
}

std::string closing(std::string_view text) {
    std::optional<FenceRun> open;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto run = fence_run(line);
        if (!run) continue;
        if (!open) {
            // A backtick after the run makes the line inline code rather than an opening fence, as
            // in CommonMark; tildes have no such limit.
            if (run->length >= 3 && !(run->character == '`' && run->backtick_after)) open = run;
        } else if (run->character == open->character && run->length >= open->length && run->whole) {
            open.reset();
        }
    }
    if (!open) return "";
    // Repeats the opening run. After an opening run of four and a later line with three, 3 is less
    // than 4, so the fence is still open and four are returned.
    return (text.ends_with('\n') ? "" : "\n") + std::string(open->length, open->character);
}

}  // namespace korvel::export_::markdown
