/*
 * Replays a session's events into chat messages and joins them with the model, options and tools
 * into one request body. `build` works out the room left for history, then each replayed event
 * goes through `Conversation`, which changes a `Replay`: an answer is recorded first, moved into a
 * turn when it completes or is interrupted, and written out as a message when something follows
 * it. After each event the messages before the last become text, so that a later request can go on
 * from a kept replay. `text` and `body` turn the result into a string or a single JSON value.
 */
#include "providers/ollama/request.hpp"

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"

namespace ollama::request {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using Recorded = std::vector<std::reference_wrapper<const Event>>;

constexpr std::string_view continue_prompt = "Continue from where you stopped.";
constexpr std::string_view not_run_reason = "the user interrupted the response before the tool ran";

nlohmann::json user_message(std::string text) {
    return {{"content", std::move(text)}, {"role", "user"}};
}

// An exact, case-sensitive match: `image/jpg` is refused although `image/jpeg` is taken.
bool accepted_image(std::string_view media_type) {
    return media_type == "image/png" || media_type == "image/jpeg" || media_type == "image/webp";
}

std::string content_text(const core::session::Content& content) {
    return std::visit(
        [](const auto& item) -> std::string {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, core::session::Content::Text>) {
                return item.text;
            } else if constexpr (std::is_same_v<T, core::session::Content::Json>) {
                // A JSON string is sent as its bare characters, without quotes or escapes; other
                // values are sent as compact JSON, such as `{"a":1}`.
                if (item.value.is_string()) return item.value.template get<std::string>();
                return provider_common::json_text::compact(item.value);
            } else {
                // A file becomes a note in its place, so the model learns that it existed: 2048
                // bytes of PNG give "[image/png file of 2048 bytes, ...]".
                return fmt::format(
                    "[{} file of {} bytes, which Ollama does not accept in tool "
                    "results]",
                    item.media_type, item.data.size());
            }
        },
        content.kind);
}

// Wrapping the message in an object, as in `{"error":"no such file"}`, lets the model tell a
// failed call from plain output.
std::string error_text(std::string_view message) {
    return provider_common::json_text::compact(nlohmann::json{{"error", message}});
}

nlohmann::json tool_object(const core::extension::tool::ToolInfo& tool) {
    return {
        {"function",
         {{"description", tool.description}, {"name", tool.name}, {"parameters", tool.parameters}}},
        {"type", "function"}};
}

// Takes the replayed events one at a time into a replay; see `body`.
class Conversation {
  public:
    // All state lives in the referenced replay, which must outlive this object. `close` shortens
    // `open` between events, so nothing here may hold on to a position in it.
    explicit Conversation(Replay& replay) : replay_(replay) {}

    // Picks the `on` overload for the event's kind; kinds without one of their own fall to the
    // template at the end, which ignores them.
    Outcome<void> handle(const Event& event) {
        return std::visit([&](const auto& kind) { return on(kind, event); }, event.kind);
    }

  private:
    // Before a prompt, a tool result or a compaction: the answer so far is written out.
    void flush() {
        // An answer still being recorded has neither completed nor been interrupted, so it is
        // dropped rather than sent.
        replay_.responses.reset();
        if (replay_.turn) {
            replay_.open.push_back(std::move(*replay_.turn).into_message(replay_.ids));
            replay_.turn.reset();
        }
    }

    AssistantTurn& turn() {
        if (!replay_.turn) replay_.turn.emplace();
        return *replay_.turn;
    }

    Outcome<void> on(const Event::Prompt& prompt, const Event&) {
        flush();
        // An empty text is left out when attachments follow, but a prompt with neither still gives
        // one empty user message, so the prompt is not lost.
        if (!prompt.text.empty() || prompt.attachments.empty())
            replay_.open.push_back(user_message(prompt.text));
        for (const auto& file : prompt.attachments) {
            if (!accepted_image(file.media_type))
                return std::unexpected<ModelProviderError>(ModelProviderError::Request{
                    fmt::format("Ollama does not accept {} attachments (expected a PNG, JPEG, or "
                                "WebP image)",
                                file.media_type)});
            // Each image travels in a user message of its own: text with two images gives three
            // messages.
            replay_.open.push_back(
                {{"content", ""}, {"images", {core::base64::encode(file.data)}}, {"role", "user"}});
        }
        return {};
    }

    Outcome<void> on(const Event::ToolResult& result, const Event&) {
        // An interrupt has already answered this call as not run; a second tool message would
        // answer it twice.
        if (replay_.answered.contains(result.id)) return {};
        // The assistant message holding the call has to stand before the tool message that answers
        // it.
        flush();
        std::optional<std::string> name;
        if (auto it = replay_.names.find(result.id); it != replay_.names.end()) name = it->second;
        replay_.open.push_back(tool_message(replay_.ids.result(result.id), name, result.outcome));
        return {};
    }

    Outcome<void> on(const Event::Interrupt&, const Event&) {
        // Without a recorded answer there is nothing to cut short, for instance when the
        // completion came first.
        if (!replay_.responses) return {};
        Recorded recorded = std::move(*replay_.responses);
        replay_.responses.reset();
        // Sorts the recorded events into those worth replaying and the calls that got no run.
        // `recorded` was moved out beforehand, so the replay no longer counts as recording.
        provider_common::history::interrupted::Response replay(recorded);
        for (const auto& event : replay.events)
            turn().push(event);
        // Unlike `flush`, this skips an empty turn, so an interrupt before any usable item adds no
        // blank assistant message. The message goes in before the tool messages for its calls.
        if (replay_.turn && !replay_.turn->empty())
            replay_.open.push_back(std::move(*replay_.turn).into_message(replay_.ids));
        replay_.turn.reset();
        for (const auto& [id, name] : replay.calls)
            replay_.open.push_back(tool_message(replay_.ids.result(id), name,
                                                ToolOutcome::NotRun{std::string(not_run_reason)}));
        // Remembered so that results arriving later for these ids are skipped.
        replay_.answered.insert(replay.ids.begin(), replay.ids.end());
        return {};
    }

    Outcome<void> on(const Event::Compaction& compaction, const Event&) {
        flush();
        replay_.open.push_back(user_message(provider_common::history::summary(compaction.summary)));
        return {};
    }

    Outcome<void> on(const Event::Invocation& invocation, const Event&) {
        // Runs before the new recording starts, so the previous answer is written out. If no
        // prompt or tool result came after it, a user message asking to continue is added.
        continuation(replay_.open, replay_.turn, replay_.ids);
        // The skipping of late results lasts until the next invocation, so an id used again then
        // gets its result.
        replay_.answered.clear();
        replay_.own_provider = invocation.provider == provider_id;
        // Replaces any unfinished recording, whose events are thereby dropped.
        replay_.responses.emplace();
        return {};
    }

    Outcome<void> on(const Event::Response& response, const Event& event) {
        // Noted even if the answer is later dropped, so that `on(ToolResult)` can find the tool's
        // name. A repeated id takes the newest name.
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(&response.response.kind))
            replay_.names.insert_or_assign(call->id, call->name);
        // Thinking is replayed only to the provider that produced it.
        bool thinking = std::holds_alternative<ModelResponse::Thinking>(response.response.kind);
        // Only references are stored, so the events must outlive the recording.
        if (replay_.responses && (!thinking || replay_.own_provider))
            replay_.responses->push_back(std::cref(event));
        return {};
    }

    Outcome<void> on(const Event::Completion& completion, const Event&) {
        if (!replay_.responses) return {};
        Recorded recorded = std::move(*replay_.responses);
        replay_.responses.reset();
        // A complete answer stays in the turn rather than in `open`, until the next prompt, tool
        // result, compaction or invocation, or the end of the replay, writes it out.
        if (!completion.error) {
            for (const Event& event : recorded)
                turn().push(event);
        } else if (completion.info.stop_reason && completion.info.stop_reason->kind ==
                                                      core::session::StopReason::Kind::MaxTokens) {
            // A cut-off answer keeps its text, so that the model can go on from it.
            for (const Event& event : recorded) {
                // `on(Response)` is the only place that records events, so this `get` cannot
                // throw. Thinking and calls are left out, since a call may have been cut off
                // within its arguments. An answer that failed for another reason is dropped whole.
                const auto& item = std::get<Event::Response>(event.kind).response;
                if (const auto* text = std::get_if<ModelResponse::Text>(&item.kind);
                    text && !text->text.empty())
                    turn().content += text->text;
            }
        }
        return {};
    }

    template <class Other>
    Outcome<void> on(const Other&, const Event&) {
        return {};
    }

    Replay& replay_;
};

// Writes out every open message but the last, which tells whether the model spoke last.
void close(Replay& replay) {
    // The last message stays a JSON value because `continuation` reads its role; once a message is
    // text it can no longer be inspected.
    provider_common::kept_history::close(replay.closed, replay.open, [](auto& message) {
        return provider_common::json_text::compact(message);
    });
}

// The compact texts of the messages, joined by commas; with `replays`, they go on from what the
// session's last request kept, and keep their own.
Outcome<std::string> messages_text(const core::session::Session& session,
                                   std::optional<std::uint64_t> room, Replays* replays) {
    auto entries = provider_common::history::view(session, room);
    Replay replay;
    Conversation conversation(replay);
    // The second condition holds back a replay with an answer in progress, because its recorded
    // references point at events that may not live until the next request. `close` runs after
    // every event, so `open` is down to its last message whenever a replay could be kept.
    TRY(provider_common::kept_history::go_on(
        session, entries, replays, replay, [](const Replay&) { return true; },
        [&] { return !replay.responses; },
        [&](const Event& event) {
            auto one = conversation.handle(event);
            close(replay);
            return one;
        }));
    // Done after `go_on`, so the last turn and the request to continue serve this request and are
    // not steps of the event replay.
    continuation(replay.open, replay.turn, replay.ids);
    std::string text = std::move(replay.closed);
    for (const auto& message : replay.open) {
        // The comma depends on text already being there: closed text A and open message B give
        // `A,B`, while B alone gets no leading comma. No messages at all give an empty string,
        // which `build` refuses.
        if (!text.empty()) text += ',';
        text += provider_common::json_text::compact(message);
    }
    return text;
}

}  // namespace

void AssistantTurn::push(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    if (response == nullptr) return;
    std::visit(
        [this](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ModelResponse::Text>) {
                content += item.text;
            } else if constexpr (std::is_same_v<T, ModelResponse::Thinking>) {
                thinking += item.text;
            } else if constexpr (std::is_same_v<T, ModelResponse::ToolCall>) {
                calls.push_back({item.id, item.name, {}});
            } else if constexpr (std::is_same_v<T, ModelResponse::ToolArguments>) {
                // Searches from the newest call, so with a repeated id the pieces go to the latest
                // one. Pieces `{"a":` and `1}` join to `{"a":1}`; a piece whose id matches no call
                // is dropped.
                for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
                    if (call->id != item.id) continue;
                    call->arguments += item.arguments;
                    return;
                }
            }
        },
        response->response.kind);
}

// Moves the members out, so the callers reset their turn afterwards.
nlohmann::json AssistantTurn::into_message(provider_common::call_ids::Wire& ids) && {
    nlohmann::json message = {{"content", std::move(content)}, {"role", "assistant"}};
    if (!thinking.empty()) message["thinking"] = std::move(thinking);
    if (!calls.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (auto& call : calls) {
            // A call without argument pieces has the text "", which does not parse, and `[1]`
            // parses but is no object; both are sent as `{}`.
            auto parsed = provider_common::json_text::parse(call.arguments);
            nlohmann::json arguments =
                parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
            list.push_back({{"function",
                             {{"arguments", std::move(arguments)}, {"name", std::move(call.name)}}},
                            {"id", ids.call(call.id)}});
        }
        message["tool_calls"] = std::move(list);
    }
    return message;
}

void continuation(std::vector<nlohmann::json>& messages, std::optional<AssistantTurn>& turn,
                  provider_common::call_ids::Wire& ids) {
    if (turn) {
        messages.push_back(std::move(*turn).into_message(ids));
        turn.reset();
    }
    // Checked after the turn is written, so it covers that message as well as an earlier one.
    // Calling this twice in a row is harmless: the added user message is then the last.
    if (!messages.empty() && messages.back().value("role", "") == "assistant")
        messages.push_back(user_message(std::string(continue_prompt)));
}

// `id` is used as given, so callers first map the session's id through `ids.result`, to match the
// id in the assistant message.
nlohmann::json tool_message(std::string_view id, const std::optional<std::string>& name,
                            const ToolOutcome& outcome) {
    std::string content = std::visit(
        [](const auto& kind) -> std::string {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, ToolOutcome::Output>) {
                std::string text;
                // Newlines go between the contents only; an output with no contents gives an empty
                // string.
                for (std::size_t i = 0; i < kind.contents.size(); ++i) {
                    if (i > 0) text += '\n';
                    text += content_text(kind.contents[i]);
                }
                return text;
            } else if constexpr (std::is_same_v<T, ToolOutcome::Failure>) {
                return error_text(kind.message);
            } else {
                return error_text(kind.reason);
            }
        },
        outcome.kind);
    nlohmann::json message = {
        {"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", id}};
    // The name is missing when no call with this id was replayed, and the member is then left out.
    if (name) message["tool_name"] = *name;
    return message;
}

Outcome<Body> build(const core::provider::ModelInfo& model, const core::session::Session& session,
                    const std::optional<std::string>& system,
                    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit,
                    Replays* replays) {
    // The system prompt and tools take their share of `limit` first; the history is fitted into
    // what remains.
    auto room = provider_common::request_limit::room(limit, system, tools);
    auto messages = TRY(messages_text(session, room, replays));
    // Checked before the system prompt is added: a system prompt alone asks nothing.
    if (messages.empty())
        return std::unexpected<ModelProviderError>(
            ModelProviderError::Request{"cannot invoke an Ollama model with an empty session"});
    Body body{{{"model", model.name}, {"shift", false}, {"stream", true}, {"truncate", false}},
              "["};
    // The trailing comma is valid because `messages` is known not to be empty: the array reads
    // `[system,first,...]`, closed by the bracket added below.
    if (system)
        body.messages += provider_common::json_text::compact(
                             nlohmann::json{{"content", *system}, {"role", "system"}}) +
                         ',';
    body.messages += messages + ']';
    if (model.max_output_tokens)
        body.fields["options"] = {{"num_predict", *model.max_output_tokens}};
    // "on" and "off" become booleans, "default" leaves `think` out so that the server decides, and
    // another variant such as "high" is sent as that string.
    if (model.variant == "on")
        body.fields["think"] = true;
    else if (model.variant == "off")
        body.fields["think"] = false;
    else if (model.variant != "default")
        body.fields["think"] = model.variant;
    if (!tools.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& tool : tools)
            list.push_back(tool_object(tool));
        body.fields["tools"] = std::move(list);
    }
    return body;
}

std::string text(const Body& body) {
    // The messages are already text, so they are passed along as they stand instead of being
    // parsed and written again.
    return provider_common::json_text::compact_with(body.fields, "messages", body.messages);
}

Outcome<nlohmann::json> body(const core::provider::ModelInfo& model,
                             const core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             std::uint64_t limit) {
    // The null replays make this independent of earlier requests: it neither goes on from a kept
    // history nor keeps one.
    auto built = TRY(build(model, session, system, tools, limit, nullptr));
    // `build` gives the messages as text, so they are parsed back to become a real array in the
    // returned value.
    auto messages = provider_common::json_text::parse(built.messages);
    if (!messages)
        return std::unexpected<ModelProviderError>(
            ModelProviderError::Request{messages.error().render()});
    auto whole = std::move(built.fields);
    whole["messages"] = std::move(*messages);
    return whole;
}

}  // namespace ollama::request
