/*
 * Replays a session as input items, one history entry at a time through take. An invocation entry
 * opens Replay::pending and response entries collect there. Nothing of the answer is written until
 * a completion or an interrupt ends it, because the outcome decides whether it goes through
 * push_response or push_interrupted, shrinks to its text or is dropped. input returns the items as
 * JSON, while replayed_input uses the same take but turns settled items into text after each entry
 * and can go on from a kept replay. Both finish with continue_response, which looks at the last
 * item, so that one has to stay JSON.
 */
#include "providers/openai/input.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"
#include "providers/openai/json_member.hpp"

namespace openai {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using EventRef = std::reference_wrapper<const Event>;

// A stored reasoning state is sent back as the object it is, whatever its members.
constexpr auto reasoning_state_form = core::json::map_of(core::json::any);

constexpr std::string_view interrupted_tool_reason =
    "the user interrupted the response before the tool ran";

// The match is exact, so "image/svg+xml" or "IMAGE/PNG" is no image here. What follows differs by
// caller: push_prompt refuses such an attachment with an error, while function_output describes
// the file in a line of text.
bool is_image(std::string_view media_type) {
    return media_type == "image/png" || media_type == "image/gif" || media_type == "image/jpeg" ||
           media_type == "image/webp";
}

nlohmann::json input_text(std::string text) {
    return {{"type", "input_text"}, {"text", std::move(text)}};
}

nlohmann::json input_image(const core::session::File& file) {
    return {{"type", "input_image"}, {"image_url", data_url(file)}};
}

// The output is a plain string or an array of parts, whichever function_output made. The call id
// has to come from ids.result, not straight from the session, to pair with the function_call item,
// whose id comes from ids.call.
nlohmann::json function_call_output(const std::string& call_id, nlohmann::json output) {
    return {{"type", "function_call_output"}, {"call_id", call_id}, {"output", std::move(output)}};
}

// Null for an event of another kind, so callers test one pointer before looking at the response's
// own kind.
const ModelResponse* response_of(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    return response ? &response->response : nullptr;
}

Outcome<void> push_prompt(std::vector<nlohmann::json>& items, const Event::Prompt& prompt) {
    // Empty text beside attachments gets no message, but a prompt with neither still gives one
    // empty message, so a prompt never vanishes from the history.
    if (!prompt.text.empty() || prompt.attachments.empty())
        items.push_back(message("user", "input_text", prompt.text));
    // Each attachment becomes a user message of its own, after the text. An unsupported type fails
    // with the earlier items already pushed; input then discards them together with its replay.
    for (const auto& file : prompt.attachments) {
        nlohmann::json part;
        if (is_image(file.media_type)) {
            part = input_image(file);
        } else if (file.media_type == "application/pdf") {
            part = {{"type", "input_file"},
                    {"filename", "attachment.pdf"},
                    {"file_data", data_url(file)}};
        } else {
            return std::unexpected(request_error(
                fmt::format("unsupported OpenAI attachment type `{}`", file.media_type)));
        }
        items.push_back({{"type", "message"},
                         {"role", "user"},
                         {"content", nlohmann::json::array({std::move(part)})}});
    }
    return {};
}

// A stored reasoning state that can be sent back: an id, encrypted content and summary texts.
std::optional<std::string> valid_reasoning_summary(const std::string& state) {
    // Text that does not parse, or a single summary element of the wrong form, disqualifies the
    // whole state. An empty summary array is accepted and gives an empty string, which is not the
    // same as no value: that state is still sent back.
    auto value = provider_common::json_text::parse(state);
    if (!value) return std::nullopt;
    const std::string* id = string_at(*value, {"id"});
    const std::string* encrypted = string_at(*value, {"encrypted_content"});
    const nlohmann::json* summary = member(*value, {"summary"});
    if (id == nullptr || id->empty() || encrypted == nullptr || encrypted->empty() ||
        summary == nullptr || !summary->is_array())
        return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& element : *summary) {
        const std::string* type = string_at(element, {"type"});
        const std::string* text = string_at(element, {"text"});
        if (type == nullptr || *type != "summary_text" || text == nullptr) return std::nullopt;
        // The blank line matters to push_interrupted, which compares the result with the thinking
        // text: summaries "A" and "B" match thinking that has a blank line between A and B, not
        // "AB".
        if (!first) joined += "\n\n";
        joined += *text;
        first = false;
    }
    return joined;
}

// The interrupted invocation's remains: thinking that its reasoning items do not already carry
// becomes text, and the calls that never ran are answered as not run.
Outcome<void> push_interrupted(std::vector<nlohmann::json>& items,
                               std::span<const EventRef> responses, std::set<std::string>& answered,
                               provider_common::call_ids::Wire& ids) {
    provider_common::history::interrupted::Response interrupted(responses);

    std::vector<Event> emitted;
    std::string thinking;
    // Turns the thinking gathered so far into a text event, which keeps it ahead of the event that
    // follows. With no thinking waiting it does nothing, so it can be called freely.
    auto flush = [&] {
        if (thinking.empty()) return;
        emitted.push_back(Event::Response{
            ModelResponse::Text{provider_common::history::interrupted::thinking(thinking)}, {}});
        thinking.clear();
    };
    for (const Event& event : interrupted.events) {
        const ModelResponse* item = response_of(event);
        if (const auto* text = item ? std::get_if<ModelResponse::Thinking>(&item->kind) : nullptr) {
            thinking += text->text;
            continue;
        }
        if (const auto* state =
                item ? std::get_if<ModelResponse::ProviderState>(&item->kind) : nullptr) {
            auto summary = valid_reasoning_summary(state->state);
            // A state that cannot be sent back is left out, and its thinking survives as text.
            if (!summary) {
                flush();
                continue;
            }
            // Equal texts mean that the reasoning item already carries this thinking, and text
            // beside it would repeat it. Thinking "Plan A" before a state with the summary "Plan
            // A" leaves just the state; with the summary "Plan B" it leaves a text event and then
            // the state.
            if (core::text::trim(thinking) == core::text::trim(*summary))
                thinking.clear();
            else
                flush();
            emitted.push_back(event);
            continue;
        }
        flush();
        emitted.push_back(event);
    }
    flush();

    // These references point into emitted, which must not grow from here on, since a reallocation
    // would leave them dangling.
    std::vector<EventRef> refs(emitted.begin(), emitted.end());
    if (auto pushed = push_response(items, refs, ids); !pushed) return pushed;
    // The outputs go in after the items of the whole answer, so that none precedes the call it
    // answers.
    for (const auto& [id, name] : interrupted.calls)
        items.push_back(function_call_output(
            ids.result(id),
            function_output(ToolOutcome::NotRun{std::string(interrupted_tool_reason)})));
    // take skips later tool results with these ids, so that no call gets two outputs. The set
    // holds until the next invocation clears it.
    answered = std::move(interrupted.ids);
    return {};
}

// What the text responses of a cut-off answer said.
std::string texts_of(std::span<const EventRef> responses) {
    std::string text;
    for (const Event& event : responses)
        if (const ModelResponse* item = response_of(event))
            if (const auto* part = std::get_if<ModelResponse::Text>(&item->kind))
                text += part->text;
    return text;
}

bool is_max_tokens(const core::session::ResponseInfo& info) {
    return info.stop_reason && info.stop_reason->kind == core::session::StopReason::Kind::MaxTokens;
}

}  // namespace

std::string data_url(const core::session::File& file) {
    // The bytes "hi" with the type "application/pdf" give "data:application/pdf;base64,aGk=".
    return fmt::format("data:{};base64,{}", file.media_type, core::base64::encode(file.data));
}

nlohmann::json message(std::string_view role, std::string_view content_type,
                       std::string_view text) {
    // nlohmann reads a braced list of pairs that start with a string as an object, so the message
    // and its part become objects, while json::array makes the content an array of one element.
    return {{"type", "message"},
            {"role", role},
            {"content", nlohmann::json::array({{{"type", content_type}, {"text", text}}})}};
}

// Runs before each replayed invocation and once at the end of a request's items, so the message
// sent with one request shows up again at the same place when that invocation is replayed. After a
// user message or a function call output nothing is added.
void continue_response(std::vector<nlohmann::json>& items) {
    if (items.empty()) return;
    const nlohmann::json& last = items.back();
    const std::string* role = string_at(last, {"role"});
    const std::string* type = string_at(last, {"type"});
    if ((role && *role == "assistant") ||
        (type && (*type == "function_call" || *type == "reasoning")))
        items.push_back(message("user", "input_text", "Continue from where you stopped."));
}

// Failures and calls not run become the compact text of an "error" object. Output stays one string
// until an image makes it an array of parts: "a", "b", a PNG and "c" give a text part with a and b
// on two lines, the image part and the text part "c".
nlohmann::json function_output(const ToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return provider_common::json_text::compact({{"error", failure->message}});
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return provider_common::json_text::compact({{"error", not_run->reason}});

    const auto& output = std::get<ToolOutcome::Output>(outcome.kind);
    // Optional, so that an empty text still counts as a piece: an empty text followed by "x" gives
    // a line break and then "x".
    std::optional<std::string> pending;
    auto parts = nlohmann::json::array();
    auto add_text = [&](const std::string& piece) {
        if (pending)
            *pending += "\n" + piece;
        else
            pending = piece;
    };
    for (const auto& content : output.contents) {
        if (const auto* text = std::get_if<core::session::Content::Text>(&content.kind)) {
            add_text(text->text);
        } else if (const auto* json = std::get_if<core::session::Content::Json>(&content.kind)) {
            add_text(json->value.is_string() ? json->value.get<std::string>()
                                             : provider_common::json_text::compact(json->value));
        } else {
            const auto& file = std::get<core::session::File>(content.kind);
            if (is_image(file.media_type)) {
                // Waiting text goes in ahead of the image to keep the order of the contents. The
                // reset is needed because a moved-from optional still holds a value, to which the
                // next piece would be appended.
                if (pending) parts.push_back(input_text(std::move(*pending)));
                pending.reset();
                parts.push_back(input_image(file));
            } else {
                add_text(fmt::format(
                    "[{} file of {} bytes, which the OpenAI API does not accept in tool results]",
                    file.media_type, file.data.size()));
            }
        }
    }
    // No parts means that no image came; no contents at all give an empty string.
    if (parts.empty()) return pending.value_or("");
    if (pending) parts.push_back(input_text(std::move(*pending)));
    return parts;
}

// Adjacent text events merge into one assistant message, which a response event of any other kind
// ends. Thinking matches no branch below, so it writes nothing but still splits the text: "a",
// "b", thinking and "c" give the messages "ab" and "c". When a state cannot be read, the items
// before it have already been appended.
Outcome<void> push_response(std::vector<nlohmann::json>& items, std::span<const EventRef> responses,
                            provider_common::call_ids::Wire& ids) {
    struct Call {
        // An index into items, valid because items are only appended until the arguments are
        // filled in; close runs between entries, not during this function.
        std::size_t position;
        // The session's id, which the argument events carry too, not the one that is sent.
        std::string id;
        std::string arguments;
    };
    std::optional<std::string> buffer;
    std::vector<Call> calls;
    auto flush = [&] {
        if (!buffer) return;
        items.push_back(message("assistant", "output_text", *buffer));
        buffer.reset();
    };

    for (const Event& event : responses) {
        const ModelResponse* item = response_of(event);
        if (item == nullptr) continue;
        if (const auto* text = std::get_if<ModelResponse::Text>(&item->kind)) {
            if (!buffer) buffer.emplace();
            *buffer += text->text;
            continue;
        }
        flush();
        if (const auto* state = std::get_if<ModelResponse::ProviderState>(&item->kind)) {
            auto members = core::json::read_text(reasoning_state_form, state->state);
            if (!members)
                return std::unexpected(request_error(
                    fmt::format("invalid OpenAI reasoning state: {}", members.error().render())));
            // The text that reasoning_state writes has no "type", so it is set here.
            nlohmann::json reasoning(std::move(*members));
            reasoning["type"] = "reasoning";
            items.push_back(std::move(reasoning));
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item->kind)) {
            // The position is taken before the push: with three items present, the call lands at
            // index 3.
            calls.push_back({items.size(), call->id, ""});
            items.push_back(
                {{"type", "function_call"}, {"call_id", ids.call(call->id)}, {"name", call->name}});
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item->kind)) {
            // Searching from the newest call gives a piece to the latest one when an id occurs
            // twice. A piece with an unknown id is ignored.
            for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
                if (it->id != piece->id) continue;
                it->arguments += piece->arguments;
                break;
            }
        }
    }
    flush();
    // Arguments come in pieces, so they can be checked only now. Text that does not parse, such as
    // a lone "{", is replaced by an empty object.
    for (const Call& call : calls)
        items[call.position]["arguments"] =
            provider_common::json_text::parse(call.arguments) ? call.arguments : "{}";
    return {};
}

namespace {

// Adds one entry of the view to the items.
Outcome<void> take(Replay& replay, const Event& event) {
    // Response events are held in pending by reference, so they must outlive the invocation they
    // belong to. A prompt, a tool result not yet answered or a compaction drops an answer that is
    // still pending.
    auto& items = replay.open;
    auto& open = replay.pending;
    auto& ids = replay.ids;
    if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind)) {
        open.reset();
        return push_prompt(items, *prompt);
    } else if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
        if (replay.answered.contains(result->id)) return {};
        open.reset();
        items.push_back(
            function_call_output(ids.result(result->id), function_output(result->outcome)));
    } else if (std::holds_alternative<Event::Interrupt>(event.kind)) {
        if (!open) return {};
        auto responses = std::move(*open);
        open.reset();
        return push_interrupted(items, responses, replay.answered, ids);
    } else if (const auto* compaction = std::get_if<Event::Compaction>(&event.kind)) {
        open.reset();
        items.push_back(
            message("user", "input_text", provider_common::history::summary(compaction->summary)));
    } else if (std::holds_alternative<Event::Invocation>(event.kind)) {
        continue_response(items);
        replay.answered.clear();
        open.emplace();
    } else if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        if (!open) return {};
        const auto* state = std::get_if<ModelResponse::ProviderState>(&response->response.kind);
        // A state kept by another provider is dropped here, before push_response could send it as
        // a reasoning item.
        if (state && state->provider != provider_id) return {};
        open->push_back(event);
    } else if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        if (!open) return {};
        auto responses = std::move(*open);
        open.reset();
        if (!completion->error) return push_response(items, responses, ids);
        // An answer that ended in an error is dropped, except one cut off by the token limit,
        // whose text is kept without its calls and reasoning: "Hel", "lo" and a half-written call
        // replay as "Hello".
        if (is_max_tokens(completion->info))
            if (auto text = texts_of(responses); !text.empty())
                items.push_back(message("assistant", "output_text", text));
    }
    return {};
}

// Writes out every open item but the last: nothing later changes them.
void close(Replay& replay) {
    provider_common::kept_history::close(replay.closed, replay.open, [](auto& item) {
        return provider_common::json_text::compact(item);
    });
}

}  // namespace

Outcome<std::vector<nlohmann::json>> input(const core::session::Session& session,
                                           std::optional<std::uint64_t> room) {
    Replay replay;
    for (const auto& entry : provider_common::history::view(session, room))
        if (auto taken = take(replay, entry.event); !taken)
            return std::unexpected(std::move(taken).error());
    continue_response(replay.open);
    return std::move(replay.open);
}

Outcome<Input> replayed_input(const core::session::Session& session,
                              std::optional<std::uint64_t> room, Replays* replays) {
    auto entries = provider_common::history::view(session, room);
    Replay replay;
    // The replay counts as fit to keep only while pending is empty, because pending refers to
    // events instead of copying them.
    auto taken = provider_common::kept_history::go_on(
        session, entries, replays, replay, [](const Replay&) { return true; },
        [&] { return !replay.pending; },
        [&](const Event& event) -> Outcome<void> {
            auto one = take(replay, event);
            close(replay);
            return one;
        });
    if (!taken) return std::unexpected(std::move(taken).error());
    // Added after the entries are done, since it depends on what the session holds next: if a
    // prompt follows the answer, the next replay must not contain this message.
    continue_response(replay.open);
    return Input{std::move(replay.closed), std::move(replay.open)};
}

}  // namespace openai
