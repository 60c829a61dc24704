/*
 * Rebuilds the visible history of a session from its stored events. `listed` first picks the
 * events that still count, with their positions; `Builder` then turns them into entries in order,
 * merging streamed text into blocks and updating a call's entry when its arguments and result
 * arrive. `entries` drives both, appends the warnings, and escapes everything at the end, so the
 * steps before it can work on raw text.
 */
#include "bin/sessions/transcript.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/sessions/resolve.hpp"
#include "bin/sessions/text.hpp"

namespace korvel::sessions::transcript {

namespace {

// Joins several lambdas into one visitor. A lambda that names a type wins over a generic `auto`
// one, so the generic lambda takes just the alternatives left over.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

using core::session::Event;
using extension_common::view::CallState;
using Pair = std::pair<std::size_t, const Event*>;

// The events to show: task events left out, a rollback's undone events removed and the
// rollback kept only when it removed something.
std::vector<Pair> listed(const core::session::Session& session) {
    // The pointers lead into `session.events`, so the result is usable only while the session
    // lives and its events stay unchanged.
    std::vector<Pair> pairs;
    for (std::size_t position = 0; position < session.events.size(); ++position) {
        const auto& event = session.events[position].second;
        if (std::holds_alternative<Event::Task>(event.kind)) continue;
        if (const auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
            auto before = pairs.size();
            // `to` is the first position undone: with `to` 3, a rollback at 5 erases 3 and 4 and
            // keeps 0 to 2. An earlier rollback in that range goes as well, and its divider with
            // it.
            std::erase_if(pairs, [&](const Pair& pair) { return pair.first >= rollback->to; });
            // Task events were never listed, so a rollback that covers nothing else also ends
            // here.
            if (pairs.size() == before) continue;
        }
        pairs.emplace_back(position, &event);
    }
    return pairs;
}

std::string content_text(const core::session::Content& content) {
    return std::visit(
        overloaded{
            [](const core::session::Content::Text& text) { return text.text; },
            [](const core::session::Content::Json& json) {
                // The default error handler throws on invalid UTF-8; `replace` puts U+FFFD there
                // instead, so one bad string cannot stop the whole transcript.
                return json.value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            },
            [](const core::session::File& file) {
                return fmt::format("[File: {} ({} bytes)]", file.media_type, file.data.size());
            },
        },
        content.kind);
}

// The open answer or thinking block.
struct Block {
    bool answer;
    std::string text;
};

// Text under construction stays in `open_` and reaches `entries` only through `close`, so `close`
// has to run before another entry is added and once more after the last event.
class Builder {
  public:
    std::vector<Entry> entries;

    void close() {
        if (!open_) return;
        if (open_->answer)
            entries.push_back(Entry::Response{std::move(open_->text)});
        else
            entries.push_back(Entry::Thinking{std::move(open_->text)});
        open_.reset();
    }

    // Pieces of the open block's kind extend it; a piece of the other kind closes it first.
    // Answers "a" and "b", a thinking "t" and an answer "d" give "ab", "t" and "d" as three
    // entries.
    void stream(bool answer, const std::string& text) {
        if (open_ && open_->answer == answer) {
            open_->text += text;
            return;
        }
        close();
        open_ = Block{answer, text};
    }

    void add(const Event& event) {
        if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
            const auto& kind = response->response.kind;
            if (const auto* text = std::get_if<core::session::ModelResponse::Text>(&kind))
                return stream(true, text->text);
            if (const auto* thinking = std::get_if<core::session::ModelResponse::Thinking>(&kind))
                return stream(false, thinking->text);
        }
        // The finished block has to land before the entry of this event. It also has to be in
        // place before `Calls::start` takes `entries.size()` as an index. Events that show
        // nothing, such as a completion without an error, end the block too.
        close();
        std::visit(overloaded{
                       [&](const Event::Prompt& prompt) {
                           entries.push_back(Entry::User{prompt.text});
                           for (const auto& file : prompt.attachments)
                               notice(fmt::format("Attachment: {} ({} bytes)", file.media_type,
                                                  file.data.size()));
                       },
                       [&](const Event::ToolResult& result) { tool_result(result); },
                       [&](const Event::Interrupt&) { notice("Interrupted"); },
                       [&](const Event::Rollback&) { divider("Rolled back the last turn"); },
                       [&](const Event::Compaction&) { divider("Compacted the conversation"); },
                       [&](const Event::Invocation&) { calls_.pending.clear(); },
                       [&](const Event::Completion& completion) {
                           if (completion.error)
                               notice(fmt::format("Error: {}", completion.error->message()));
                       },
                       [&](const Event::Response& response) { model_item(response); },
                       [](const auto&) {},
                   },
                   event.kind);
    }

  private:
    std::optional<Block> open_;
    // The indexes in here stay right because `entries` only grows while events are added.
    Calls calls_;

    void notice(std::string text) { entries.push_back(Entry::Notice{std::move(text)}); }
    void divider(std::string text) { entries.emplace_back(Entry::Divider{std::move(text)}); }

    // Looks the entry up afresh by index, since an append may move the vector's storage. Use the
    // pointer before the next append.
    Entry::Tool* tool_entry(std::size_t index) {
        return index < entries.size() ? std::get_if<Entry::Tool>(&entries[index].kind) : nullptr;
    }

    void model_item(const Event::Response& response) {
        using core::session::ModelResponse;
        std::visit(overloaded{
                       [&](const ModelResponse::ProviderState& state) {
                           if (state.display) notice(*state.display);
                       },
                       [&](const ModelResponse::ToolCall& call) {
                           calls_.start(entries, call.id, call.name);
                       },
                       [&](const ModelResponse::ToolArguments& piece) {
                           auto found = calls_.pending.find(piece.id);
                           // Arguments may come for a call that was never announced, or that an
                           // invocation has cleared. They get an entry of their own, which later
                           // pieces with the same identifier then find.
                           if (found == calls_.pending.end()) {
                               calls_.start(entries, piece.id, "Unknown tool");
                               found = calls_.pending.find(piece.id);
                           }
                           auto& record = found->second;
                           // The raw text is collected in the record and the header rebuilt from
                           // all of it, because the view may hold a shortened form that cannot be
                           // extended. The state stays `Failed` until a result arrives.
                           record.arguments += piece.arguments;
                           if (auto* tool = tool_entry(record.index))
                               tool->call.view =
                                   call(piece.id, record.name, record.arguments, CallState::Failed);
                       },
                       [](const auto&) {},  // answer and thinking text are streamed above
                   },
                   response.response.kind);
    }

    // A result shows up twice: it settles the state and failure of the call's own entry, and it
    // adds a notice with the full output at the point where the result was recorded.
    void tool_result(const Event::ToolResult& result) {
        using core::session::ToolOutcome;
        std::optional<std::string> failure = std::visit(
            overloaded{
                [](const ToolOutcome::Output&) -> std::optional<std::string> { return {}; },
                [](const ToolOutcome::Failure& f) -> std::optional<std::string> {
                    return fmt::format("Failed: {}", f.message);
                },
                [](const ToolOutcome::NotRun& n) -> std::optional<std::string> {
                    return fmt::format("Not run: {}", n.reason);
                },
            },
            result.outcome.kind);
        std::string name = "Unknown tool";
        if (auto found = calls_.pending.find(result.id); found != calls_.pending.end()) {
            // Moved out before the erase destroys it. With the record gone, a second result for
            // the same identifier changes no entry and is reported under "Unknown tool".
            auto record = std::move(found->second);
            calls_.pending.erase(found);
            name = record.name;
            if (auto* tool = tool_entry(record.index)) {
                auto state = failure ? CallState::Failed : CallState::Succeeded;
                tool->call.view = call(result.id, record.name, record.arguments, state);
                // On success this is empty and so clears the "No recorded result" set by
                // `Calls::start`.
                tool->call.failure = failure;
            }
        }
        std::string body;
        if (failure) {
            body = *failure;
        } else {
            // `failure` is empty only for an `Output`, so this `std::get` cannot throw.
            const auto& contents = std::get<ToolOutcome::Output>(result.outcome.kind).contents;
            if (contents.empty()) body = "(empty output)";
            for (std::size_t i = 0; i < contents.size(); ++i) {
                if (i > 0) body += '\n';
                body += content_text(contents[i]);
            }
        }
        notice(fmt::format("Tool result: {} ({})\n{}", name, result.id, body));
    }
};

void escape(Entry& entry) {
    std::visit(overloaded{
                   [](Entry::Tool& tool) {
                       // The header was already escaped by `call`. A second pass leaves it as it
                       // is, because escapes are printable text and backslashes are kept.
                       plain(tool.call.view);
                       if (tool.call.failure) tool.call.failure = text::plain(*tool.call.failure);
                   },
                   [](Entry::View& view) { plain(view.view); },
                   [](auto& other) { other.text = text::plain(other.text); },
               },
               entry.kind);
}

}  // namespace

void Calls::start(std::vector<Entry>& entries, const std::string& id, const std::string& name) {
    // The size is read before the append, so it is the index of the entry added next. A repeated
    // identifier replaces the record: later pieces and the result go to the new entry, and the
    // older one keeps its state.
    pending.insert_or_assign(id, Pending{name, entries.size(), {}});
    entries.push_back(Entry::Tool{{call(id, name, "", CallState::Failed), "No recorded result"}});
}

std::vector<Entry> entries(const core::session::Session& session) {
    Builder builder;
    std::optional<std::size_t> previous;
    for (const auto& [position, event] : listed(session)) {
        // A gap means that an event between the two was left out, so text on either side must not
        // merge: answers at 0 and 2 around a task event stay separate.
        if (previous && position != *previous + 1) builder.close();
        previous = position;
        builder.add(*event);
    }
    // Without this, an answer or thinking block that ends the session would be lost.
    builder.close();
    for (const auto& text : resolve::unreadable(session))
        builder.entries.push_back(Entry::Notice{fmt::format("Warning: {}", text)});
    // Runs after the warnings are added so that they are escaped as well.
    for (auto& entry : builder.entries)
        escape(entry);
    // A member of a local object is not moved implicitly on return; without `std::move` the vector
    // would be copied.
    return std::move(builder.entries);
}

core::Spans call(std::string_view id, std::string_view name, std::string_view arguments,
                 CallState state) {
    // Escaped before `title` receives it, so any shortening there works on the text as shown.
    auto header = text::plain(fmt::format("{} ({}) {}", name, id, arguments));
    return extension_common::view::title(std::nullopt, state, header);
}

void plain(core::Spans& spans) {
    for (auto& span : spans)
        std::visit(overloaded{
                       [](core::Span::Text& text) { text.text = text::plain(text.text); },
                       [](core::Span::Link& link) {
                           link.text = text::plain(link.text);
                           link.url = text::plain(link.url);
                       },
                       [](core::Span::Code& code) { code.text = text::plain(code.text); },
                       [](auto&) {},
                   },
                   span.kind);
}

}  // namespace korvel::sessions::transcript
