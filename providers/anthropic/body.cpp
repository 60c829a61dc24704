/*
 * Turns a session's recorded events into the JSON body of a Messages request. build takes a view
 * of the history that fits the byte limit and feeds its entries one by one to take; after each
 * entry, close writes the messages that can no longer change as text. From an Invocation on, take
 * gathers the Response events in Replay::pending, and it writes them as assistant blocks once a
 * Completion or an Interrupt ends the answer. Entries must come in recorded order, because push
 * merges neighbouring blocks of one role. With a Replays store, a later request goes on from the
 * state an earlier one left.
 */
#include "providers/anthropic/body.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "providers/anthropic/records.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/messages_answer.hpp"
#include "providers/common/text.hpp"

namespace anthropic {

namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
namespace history = provider_common::history;
namespace answer = provider_common::messages_answer;

// Compared with the provider named in a recorded state, so that reasoning state of other providers
// is not replayed here.
constexpr std::string_view provider_id = "anthropic";
constexpr std::string_view continue_text = "Continue from where you stopped.";
constexpr std::string_view not_run_reason = "the user interrupted the response before the tool ran";

std::unexpected<ModelProviderError> request_error(std::string message) {
    return std::unexpected<ModelProviderError>(ModelProviderError::Request{std::move(message)});
}

nlohmann::json text(std::string_view value) {
    return {{"type", "text"}, {"text", value}};
}

nlohmann::json base64_source(const core::session::File& file) {
    return {{"type", "base64"},
            {"media_type", file.media_type},
            {"data", core::base64::encode(file.data)}};
}

// The size is that of the raw bytes, not of their longer Base64 form.
std::string placeholder(const core::session::File& file) {
    return fmt::format(
        "[{} file of {} bytes, which the Anthropic API does not accept in tool results]",
        file.media_type, file.data.size());
}

// How this service's answers are replayed.
const answer::Rules& rules() {
    // Built on the first call and shared by all later ones; the lambdas capture nothing, so they
    // hold no state between requests.
    static const answer::Rules value{
        .read = [](std::string_view text) -> std::optional<answer::Reasoning> {
            // The flag tells redacted thinking (true) from signed thinking (false). The second
            // member carries the opaque data or the signature, and a text that read_state refuses
            // gives none.
            auto state = read_state(text);
            if (!state) return std::nullopt;
            if (const auto* thinking = std::get_if<ReasoningState::Thinking>(&state->kind))
                return answer::Reasoning{false, thinking->signature};
            return answer::Reasoning{true,
                                     std::get<ReasoningState::RedactedThinking>(state->kind).data};
        },
        // An interrupted answer replays a state whose text is Base64.
        .replayable =
            [](const answer::Reasoning& reasoning) {
                // The empty text is refused by its own test, before any decoding.
                return !reasoning.carried.empty() &&
                       core::base64::decode(reasoning.carried).has_value();
            },
        .unsigned_thinking_as_text = true,
        .invalid_state = "invalid Anthropic reasoning state",
        // Only an object is a valid input; anything else is sent as no arguments.
        .tool_use =
            [](const std::string& id, const std::string& name, const std::string& arguments) {
                // Arguments that do not parse and arguments such as `[1,2]`, which parse to
                // something other than an object, both become `{}`.
                auto input = provider_common::json_text::parse(arguments);
                nlohmann::json value =
                    input && input->is_object() ? std::move(*input) : nlohmann::json::object();
                return nlohmann::json{
                    {"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(value)}};
            },
    };
    return value;
}

bool is_tool_result(const nlohmann::json& block) {
    auto it = block.find("type");
    return it != block.end() && *it == "tool_result";
}

// Throws std::bad_variant_access for any other kind of event. The answers in Replay::pending meet
// this, since take adds only Response events to them.
const ModelResponse& item_of(const Event& event) {
    return std::get<Event::Response>(event.kind).response;
}

}  // namespace

// Roles therefore alternate: two tool results and a following prompt end up in one user message. A
// message is created together with its first block, so none has empty content, and build can mark
// the last block without a check.
void push(Messages& messages, std::string_view role, nlohmann::json block) {
    if (!messages.empty() && messages.back().role == role) {
        messages.back().content.push_back(std::move(block));
        return;
    }
    messages.push_back({std::string(role), {}});
    messages.back().content.push_back(std::move(block));
}

// This also keeps two answers in a row apart: without the user text between them, push would merge
// the second into the first. An empty history stays empty.
void continuation(Messages& messages) {
    if (!messages.empty() && messages.back().role == "assistant")
        push(messages, "user", text(continue_text));
}

// There are three results: a block, none for an unsupported type, and an error for plain text with
// broken encoding. take fails the request on the last two, while tool_result puts a note in place
// of the file.
std::expected<std::optional<nlohmann::json>, ModelProviderError> file_block(
    const core::session::File& file) {
    const std::string& type = file.media_type;
    if (type == "application/pdf")
        return nlohmann::json{{"type", "document"}, {"source", base64_source(file)}};
    if (type == "image/png" || type == "image/gif" || type == "image/jpeg" || type == "image/webp")
        return nlohmann::json{{"type", "image"}, {"source", base64_source(file)}};
    if (type == "text/plain") {
        // A view of the file's bytes, without a copy. They are checked before they go into the
        // JSON value, because JSON text has to be valid UTF-8.
        std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
        if (auto fault = provider_common::text::utf8_fault(bytes))
            return request_error(fmt::format("text/plain file is not valid UTF-8: {}", *fault));
        return nlohmann::json{
            {"type", "document"},
            {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", bytes}}}};
    }
    // The type must match exactly, so `text/plain; charset=utf-8` ends here too.
    return std::nullopt;
}

// An empty span joins to an empty string, so a caller may pass a list that has gathered nothing.
std::optional<nlohmann::json> text_block(std::span<const std::string> texts) {
    std::string all = fmt::format("{}", fmt::join(texts, "\n"));
    if (core::text::is_blank(all)) return std::nullopt;
    return text(all);
}

// A failure and a call that did not run both become an error result with a plain message. An
// output becomes a string when it holds only text, and a list of blocks once it holds a file that
// can be sent.
nlohmann::json tool_result(std::string_view id, const ToolOutcome& outcome) {
    auto failed = [&](const std::string& message) {
        return nlohmann::json{
            {"type", "tool_result"}, {"tool_use_id", id}, {"content", message}, {"is_error", true}};
    };
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return failed(failure->message);
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return failed(not_run->reason);

    // Texts wait here until a file block or the end of the output, so that neighbouring texts
    // share one block.
    std::vector<std::string> pending;
    Blocks blocks;
    auto flush = [&] {
        if (auto block = text_block(pending)) blocks.push_back(std::move(*block));
        pending.clear();
    };
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (const auto* t = std::get_if<core::session::Content::Text>(&content.kind)) {
            pending.push_back(t->text);
        } else if (const auto* j = std::get_if<core::session::Content::Json>(&content.kind)) {
            // A JSON string is sent as its bare characters, without quotes or escapes; other
            // values are sent as compact JSON.
            pending.push_back(j->value.is_string() ? j->value.get<std::string>()
                                                   : provider_common::json_text::compact(j->value));
        } else {
            const auto& file = std::get<core::session::File>(content.kind);
            // A file that cannot be sent, plain text that is not UTF-8 included, stands as a
            // note: failing here would fail every later request of the session.
            auto block = file_block(file);
            // The outer test catches the encoding error, the inner one the unsupported type. The
            // note joins the waiting texts and does not start a block of its own.
            if (!block || !*block) {
                pending.push_back(placeholder(file));
                continue;
            }
            // The waiting texts go out before the file to keep the order: "a", a PNG, "b" gives a
            // text block, an image block and, from the last flush, another text block.
            flush();
            blocks.push_back(std::move(**block));
        }
    }
    nlohmann::json result{{"type", "tool_result"}, {"tool_use_id", id}};
    // With no file block, "a" and "b" give the string "a\nb". Nothing is dropped as blank on this
    // path, and an output without contents gives an empty string.
    if (blocks.empty()) {
        result["content"] = fmt::format("{}", fmt::join(pending, "\n"));
    } else {
        flush();
        result["content"] = std::move(blocks);
    }
    return result;
}

std::expected<Blocks, ModelProviderError> assistant_content(const Responses& responses,
                                                            bool interrupted,
                                                            provider_common::call_ids::Wire& ids) {
    return answer::assistant_content(responses, interrupted, rules(), ids);
}

namespace {

// Adds one entry of the view to the messages.
std::expected<void, ModelProviderError> take(Replay& replay, const Event& event) {
    // `pending` works as the state of the replay: an Invocation opens it, Responses fill it, and a
    // Completion or an Interrupt uses it up. A Prompt, a Compaction or a tool result that is
    // written drops an answer that was still open.
    auto& messages = replay.open;
    auto& pending = replay.pending;
    auto& ids = replay.ids;
    if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind)) {
        // The blocks are gathered before the first push, so a refused file leaves the messages as
        // they were. A blank prompt without attachments adds nothing.
        Blocks blocks;
        if (!core::text::is_blank(prompt->text)) blocks.push_back(text(prompt->text));
        for (const auto& file : prompt->attachments) {
            auto block = file_block(file);
            if (!block) return std::unexpected(std::move(block).error());
            if (!*block)
                return request_error(
                    fmt::format("Anthropic does not accept `{}` files", file.media_type));
            blocks.push_back(std::move(**block));
        }
        for (auto& block : blocks)
            push(messages, "user", std::move(block));
        pending.reset();
    } else if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
        // The Interrupt branch has already settled these calls, so a result recorded later for one
        // of them must not be sent as well.
        if (replay.interrupted_ids.contains(result->id)) return {};
        push(messages, "user", tool_result(ids.result(result->id), result->outcome));
        pending.reset();
    } else if (std::holds_alternative<Event::Interrupt>(event.kind)) {
        // An interrupt outside an open answer changes nothing, for example one that comes after
        // the Completion.
        if (!pending) return {};
        // Moving the list out leaves the optional engaged, so it is reset explicitly to count as
        // closed.
        Responses recorded = std::move(*pending);
        pending.reset();
        history::interrupted::Response rewritten(recorded);
        // Responses holds references and not events, so what it refers to has to live until the
        // blocks are made.
        Responses events(rewritten.events.begin(), rewritten.events.end());
        auto blocks = assistant_content(events, true, ids);
        if (!blocks) return std::unexpected(std::move(blocks).error());
        // The assistant's blocks come before the results: the API expects each tool_use to be
        // answered by a tool_result in the user message right after it.
        for (auto& block : *blocks)
            push(messages, "assistant", std::move(block));
        for (const auto& [id, name] : rewritten.calls)
            push(messages, "user",
                 tool_result(ids.result(id), ToolOutcome::NotRun{std::string(not_run_reason)}));
        replay.interrupted_ids.insert(rewritten.ids.begin(), rewritten.ids.end());
    } else if (const auto* compaction = std::get_if<Event::Compaction>(&event.kind)) {
        push(messages, "user", text(history::summary(compaction->summary)));
        pending.reset();
    } else if (std::holds_alternative<Event::Invocation>(event.kind)) {
        // An earlier answer may still be the last message, so the user's request to go on must
        // come before the new answer. The interrupted ids hold only until this point, and emplace
        // starts an empty answer even if another was left open.
        continuation(messages);
        replay.interrupted_ids.clear();
        pending.emplace();
    } else if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        // Texts, calls and other items pass whatever their provider; only a provider state has to
        // be this provider's own. The list stores a reference to the event, so a replay with an
        // open answer must not outlive the events.
        const auto* state = std::get_if<ModelResponse::ProviderState>(&response->response.kind);
        if (pending && (state == nullptr || state->provider == provider_id))
            pending->push_back(std::cref(event));
    } else if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        // A moved-from optional still counts as holding a value, hence the reset. A Completion
        // without an open answer is ignored.
        std::optional<Responses> answer = std::move(pending);
        pending.reset();
        if (!answer) return {};
        // A completed answer is written in full, and one cut off by the token limit keeps its
        // text. After any other error nothing is written, so a following prompt joins the user
        // message already there.
        if (!completion->error) {
            auto blocks = assistant_content(*answer, false, ids);
            if (!blocks) return std::unexpected(std::move(blocks).error());
            for (auto& block : *blocks)
                push(messages, "assistant", std::move(block));
        } else if (completion->info.stop_reason && completion->info.stop_reason->kind ==
                                                       core::session::StopReason::Kind::MaxTokens) {
            // What was written before the limit is kept; the rest of the answer is not.
            std::string written;
            // The pieces are joined without a separator: "Hel" and "lo" give one block, "Hello".
            for (const Event& e : *answer)
                if (const auto* t = std::get_if<ModelResponse::Text>(&item_of(e).kind))
                    written += t->text;
            if (!core::text::is_blank(written)) push(messages, "assistant", text(written));
        }
    }
    return {};
}

// The API wants tool results at the start of a user message, so a text followed by results A and B
// is sent as A, B, text; the stable partition keeps A before B. The content is moved out, so call
// this once per message.
nlohmann::json message_value(Message& message) {
    std::stable_partition(message.content.begin(), message.content.end(), is_tool_result);
    return {{"role", message.role}, {"content", std::move(message.content)}};
}

// Writes out every open message but the last: nothing later adds to them.
void close(Replay& replay) {
    provider_common::kept_history::close(replay.closed, replay.open, [](auto& message) {
        return provider_common::json_text::compact(message_value(message));
    });
}

}  // namespace

std::expected<Body, ModelProviderError> build(
    std::string_view model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit,
    Replays* replays) {
    // The system text and the tools take their share of the limit first; the history is cut to
    // what remains.
    auto entries =
        history::view(session, provider_common::request_limit::room(limit, system, tools));
    Replay replay;
    // The check on `pending` says when the replay may be kept for a later request: an open answer
    // refers to events of this session view. Each entry is closed right after it is taken, even
    // when taking it failed.
    auto taken = provider_common::kept_history::go_on(
        session, entries, replays, replay, [](const Replay&) { return true; },
        [&] { return !replay.pending; },
        [&](const Event& event) -> std::expected<void, ModelProviderError> {
            auto one = take(replay, event);
            close(replay);
            return one;
        });
    if (!taken) return std::unexpected(std::move(taken).error());
    // The request must not end with the assistant's message, as it would when the model is invoked
    // again right after a finished answer.
    continuation(replay.open);
    // Entries can exist and still give no message, such as a single blank prompt. Past this test
    // there is a message for the cache mark below.
    if (replay.closed.empty() && replay.open.empty())
        return request_error("cannot invoke an Anthropic model with an empty session");

    // A mark asks the service to cache the prompt up to and including the marked block. It goes on
    // the last message, the system block and the last tool.
    const nlohmann::json mark = {{"type", "ephemeral"}};
    Body body{{{"model", model}, {"stream", true}}, "[" + std::move(replay.closed)};
    for (std::size_t i = 0; i < replay.open.size(); ++i) {
        auto value = message_value(replay.open[i]);
        // Set after message_value has reordered the blocks, so the mark sits on the block that is
        // sent last. Closed messages carry no mark, so their text can be reused unchanged by the
        // next request.
        if (i + 1 == replay.open.size()) value["content"].back()["cache_control"] = mark;
        // More than the opening bracket means that a message is already there, from the closed
        // text or from an earlier round.
        if (body.messages.size() > 1) body.messages += ',';
        body.messages += provider_common::json_text::compact(value);
    }
    body.messages += ']';
    if (system && !core::text::is_blank(*system)) {
        nlohmann::json block = text(*system);
        block["cache_control"] = mark;
        body.fields["system"] = nlohmann::json::array({std::move(block)});
    }
    if (!tools.empty()) {
        nlohmann::json list_of_tools = nlohmann::json::array();
        for (const auto& tool : tools) {
            list_of_tools.push_back({{"name", tool.name},
                                     {"description", tool.description},
                                     {"input_schema", tool.parameters}});
            if (tool.strict) list_of_tools.back()["strict"] = true;
        }
        list_of_tools.back()["cache_control"] = mark;
        body.fields["tools"] = std::move(list_of_tools);
    }
    return body;
}

// The fields stay a JSON value until this call, so apply_model can still add settings without
// touching the history's text.
std::string text(const Body& body) {
    return provider_common::json_text::compact_with(body.fields, "messages", body.messages);
}

std::expected<nlohmann::json, ModelProviderError> body(
    std::string_view model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit) {
    // Without a store, this neither goes on from a kept replay nor leaves one behind.
    auto built = build(model, session, system, tools, limit, nullptr);
    if (!built) return std::unexpected(std::move(built).error());
    auto messages = provider_common::json_text::parse(built->messages);
    if (!messages) return request_error(messages.error().render());
    auto whole = std::move(built->fields);
    whole["messages"] = std::move(*messages);
    return whole;
}

}  // namespace anthropic
