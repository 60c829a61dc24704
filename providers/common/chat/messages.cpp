/*
 * Turns a session's recorded events into the JSON messages of a chat request. A Conversion visits
 * the events in order: an Invocation opens a list, Response events are collected in it, and the
 * Completion or Interrupt that follows moves them into the pending AssistantTurn of the Replay.
 * That turn becomes an assistant message when a prompt, tool result, compaction or the end of the
 * history comes, or with one message per answer at the next Invocation. `messages` hands back the
 * JSON values, while `replay` runs the same conversion but turns the earlier ones into text as it
 * goes and can start from a kept state.
 */
#include "providers/common/chat/messages.hpp"

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "providers/common/chat/stream.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"

namespace provider_common::chat {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using Error = core::provider::ModelProviderError;

constexpr std::string_view not_run = "the user interrupted the response before the tool ran";

nlohmann::json user(nlohmann::json content) {
    return {{"content", std::move(content)}, {"role", "user"}};
}

nlohmann::json tool_message(const std::string& id, std::string content) {
    return {{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", id}};
}

// The GIF check alone depends on the policy; the error text in the Prompt handler lists the same
// types and has to change with this list.
bool accepted_image(const Policy& policy, std::string_view media_type) {
    return media_type == "image/png" || media_type == "image/jpeg" ||
           (policy.gif && media_type == "image/gif") || media_type == "image/webp";
}

bool is_thinking(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    return response != nullptr &&
           std::holds_alternative<ModelResponse::Thinking>(response->response.kind);
}

// One pass over the replayed events, adding to `state`.
class Conversion {
  public:
    Conversion(const Policy& policy, Replay& state) : policy_(policy), state_(state) {}

    std::expected<void, Error> handle(const Event& event) {
        return std::visit([&](const auto& kind) { return on(kind, event); }, event.kind);
    }

    // Whether no answer is being recorded: only then may the state be kept.
    bool settled() const { return !collected_; }

    // Call once, after the last event: it writes the turn still pending and, with one message per
    // answer, asks the model to go on if that leaves an assistant message last.
    void finish() {
        write_turn();
        if (policy_.turns == TurnRule::PerAnswer) continue_response(state_.open);
    }

  private:
    using Outcome = std::expected<void, Error>;

    // The text and each attachment become user messages of their own, text first. An empty text is
    // skipped when there are attachments, but a prompt with neither still gives one empty message.
    // A refused attachment returns before `emit`, so nothing of the prompt reaches the state.
    Outcome on(const Event::Prompt& prompt, const Event&) {
        std::vector<nlohmann::json> group;
        if (!prompt.text.empty() || prompt.attachments.empty()) group.push_back(user(prompt.text));
        for (const core::session::File& file : prompt.attachments) {
            if (!accepted_image(policy_, file.media_type))
                return std::unexpected(Error::Request{fmt::format(
                    "{} does not accept {} attachments (expected a PNG, JPEG, {}or WebP image)",
                    policy_.name, file.media_type, policy_.gif ? "GIF, " : "")});
            std::string url =
                fmt::format("data:{};base64,{}", file.media_type, core::base64::encode(file.data));
            // The explicit array keeps the content a list of parts although it has one part.
            group.push_back(user(nlohmann::json::array(
                {{{"image_url", {{"url", std::move(url)}}}, {"type", "image_url"}}})));
        }
        emit(std::move(group));
        return {};
    }

    Outcome on(const Event::ToolResult& result, const Event&) {
        // The Interrupt handler has already answered these calls with a "not run" message, so a
        // recorded result would answer the same call twice.
        if (state_.left_out.contains(result.id)) return {};
        emit({});  // the answer before it first, so that the result takes its call's id
        state_.open.push_back(
            tool_message(state_.ids.result(result.id), tool_output(policy_, result.outcome)));
        return {};
    }

    Outcome on(const Event::Compaction& compaction, const Event&) {
        emit({user(history::summary(compaction.summary))});
        return {};
    }

    // Starts recording an answer; an earlier one that got neither Completion nor Interrupt is
    // dropped by the `emplace`. With one message per answer the previous turn is written first, so
    // two answers in a row are parted by the continuation prompt, while a prompt or tool result
    // between them makes it unnecessary.
    Outcome on(const Event::Invocation& invocation, const Event&) {
        if (policy_.turns == TurnRule::PerAnswer) {
            write_turn();
            continue_response(state_.open);
        }
        state_.keep_thinking =
            !policy_.thinking_from || invocation.provider == *policy_.thinking_from;
        // The calls left out belong to the interrupted answer before this one; a new answer may
        // use the same ids again.
        state_.left_out.clear();
        collected_.emplace();
        return {};
    }

    // Responses are held back instead of going straight into the turn, since what is replayed of
    // them depends on how the answer ends.
    Outcome on(const Event::Response&, const Event& event) {
        if (!collected_) return {};
        if (!state_.keep_thinking && is_thinking(event)) return {};
        collected_->push_back(std::cref(event));
        return {};
    }

    // A successful answer is added whole to the pending turn. A failed one is dropped, unless it
    // stopped at the output-token limit; then its text alone is kept, without thinking or tool
    // calls. Taking the list out of `collected_` also makes the state settled again.
    Outcome on(const Event::Completion& completion, const Event&) {
        auto items = std::exchange(collected_, std::nullopt);
        if (!items) return {};
        if (!completion.error) {
            for (const Event& event : *items)
                pending_turn().push(event);
            return {};
        }
        bool cut_off =
            completion.info.stop_reason &&
            completion.info.stop_reason->kind == core::session::StopReason::Kind::MaxTokens;
        if (!cut_off) return {};
        // The partial text goes back, so that the model can go on from it.
        for (const Event& event : *items) {
            const auto& item = std::get<Event::Response>(event.kind).response.kind;
            const auto* text = std::get_if<ModelResponse::Text>(&item);
            if (text != nullptr && !text->text.empty()) pending_turn().text += text->text;
        }
        return {};
    }

    // Writes the interrupted answer at once instead of leaving it pending, because the "not run"
    // messages for its calls have to come after the assistant message that makes them. Earlier
    // answers still in the pending turn go into the same message.
    Outcome on(const Event::Interrupt&, const Event&) {
        if (!collected_) return {};
        auto recorded = std::exchange(collected_, std::nullopt);
        history::interrupted::Response replayed(*recorded);
        for (const Event& event : replayed.events)
            pending_turn().push(event);
        // `pending_turn` creates the turn when the replayed answer gave no events, so there is
        // something to move from; an empty turn is then not written.
        AssistantTurn turn = std::move(pending_turn());
        state_.turn.reset();
        if (!turn.empty() && writes(turn))
            state_.open.push_back(std::move(turn).into_message(policy_.arguments, state_.ids));
        for (const auto& [id, name] : replayed.calls)
            state_.open.push_back(
                tool_message(state_.ids.result(id),
                             tool_output(policy_, ToolOutcome::NotRun{std::string(not_run)})));
        state_.left_out.insert(replayed.ids.begin(), replayed.ids.end());
        return {};
    }

    // Takes the event kinds without an overload of their own, as an exact non-template match wins
    // over it. A new kind of event therefore compiles and adds no message until it gets a handler.
    template <class Other>
    Outcome on(const Other&, const Event&) {
        return {};
    }

    // Gives up an answer still being recorded, then writes the pending turn before the group, so
    // that the messages keep the order of the session.
    void emit(std::vector<nlohmann::json> group) {
        collected_.reset();
        write_turn();
        for (auto& message : group)
            state_.open.push_back(std::move(message));
    }

    void write_turn() {
        if (state_.turn && writes(*state_.turn))
            state_.open.push_back(
                std::move(*state_.turn).into_message(policy_.arguments, state_.ids));
        // Reset even when nothing was written, so that thinking without text or calls is dropped
        // and does not leak into the next turn.
        state_.turn.reset();
    }

    // Whether the turn becomes a message: where thinking alone gives none, it needs text or calls.
    bool writes(const AssistantTurn& turn) const {
        // For a turn with reasoning "hm" and nothing else, JoinedWithPartial gives no message; the
        // other two rules give one with empty content and that reasoning.
        return policy_.turns != TurnRule::JoinedWithPartial || !turn.text.empty() ||
               !turn.calls.empty();
    }

    AssistantTurn& pending_turn() {
        if (!state_.turn) state_.turn.emplace();
        return *state_.turn;
    }

    const Policy& policy_;
    // The caller's object, changed in place; it has to outlive the conversion.
    Replay& state_;
    // The items of the answer being recorded; they refer to the session, so they are never kept.
    std::optional<std::vector<std::reference_wrapper<const Event>>> collected_;
};

// Writes out every open message but the last: only the last may still change (the request's
// continuation marks it or follows it).
void close(Replay& replay) {
    kept_history::close(replay.closed, replay.open,
                        [](auto& message) { return json_text::compact(message); });
}

}  // namespace

void AssistantTurn::push(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    if (response == nullptr) return;
    const ModelResponse::Kind& item = response->response.kind;
    if (const auto* piece = std::get_if<ModelResponse::Text>(&item)) {
        text += piece->text;
    } else if (const auto* thought = std::get_if<ModelResponse::Thinking>(&item)) {
        reasoning += thought->text;
    } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
        calls.push_back({call->id, call->name, {}});
    } else if (const auto* arguments = std::get_if<ModelResponse::ToolArguments>(&item)) {
        // Searched from the back, because joined answers may repeat an id: with calls a, b, a, a
        // piece for a goes to the third. A piece without a matching call is dropped.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->id != arguments->id) continue;
            it->arguments += arguments->arguments;
            break;
        }
    }
}

// Empties the turn, hence the call on an rvalue. The calls get their wire ids here, so this has to
// run before the ids of their results are asked for.
nlohmann::json AssistantTurn::into_message(ArgumentsRule rule, call_ids::Wire& ids) && {
    nlohmann::json message = {{"content", std::move(text)}, {"role", "assistant"}};
    if (!reasoning.empty()) message["reasoning_content"] = std::move(reasoning);
    if (!calls.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (Call& call : calls) {
            // A cut-off piece such as {"a": does not parse and goes out as "{}"; [1] is kept under
            // AnyJson but replaced under JsonObject.
            std::string arguments =
                arguments_problem(rule, call.arguments) ? "{}" : std::move(call.arguments);
            list.push_back(
                {{"function", {{"arguments", std::move(arguments)}, {"name", call.name}}},
                 {"id", ids.call(call.id)},
                 {"type", "function"}});
        }
        message["tool_calls"] = std::move(list);
    }
    return message;
}

std::string tool_output(const Policy& policy, const ToolOutcome& outcome) {
    if (const auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind)) {
        std::string text;
        // A flag and not a test for empty text, so that an empty first content still gets its line
        // feed: "" and "b" give "\nb".
        bool first = true;
        for (const core::session::Content& content : output->contents) {
            if (!first) text += '\n';
            first = false;
            if (const auto* part = std::get_if<core::session::Content::Text>(&content.kind)) {
                text += part->text;
            } else if (const auto* json =
                           std::get_if<core::session::Content::Json>(&content.kind)) {
                // A JSON string goes in without its quotes; other values go in as compact JSON.
                text += json->value.is_string() ? json->value.get<std::string>()
                                                : json_text::compact(json->value);
            } else if (const auto* file = std::get_if<core::session::File>(&content.kind)) {
                std::string refuser = policy.file_refuser ? std::string(*policy.file_refuser)
                                                          : fmt::format("the {} API", policy.name);
                text +=
                    fmt::format("[{} file of {} bytes, which {} does not accept in tool results]",
                                file->media_type, file->data.size(), refuser);
            }
        }
        return text;
    }
    // The outcome is a Failure or a NotRun here; for another alternative `std::get` would throw.
    const std::string& message = std::holds_alternative<ToolOutcome::Failure>(outcome.kind)
                                     ? std::get<ToolOutcome::Failure>(outcome.kind).message
                                     : std::get<ToolOutcome::NotRun>(outcome.kind).reason;
    return json_text::compact(nlohmann::json{{"error", message}});
}

// Calling it twice adds one prompt, as the last message is then a user message. An empty list
// stays empty.
void continue_response(std::vector<nlohmann::json>& messages) {
    if (!messages.empty() && messages.back().value("role", "") == "assistant")
        messages.push_back(user(continue_prompt));
}

// The first event that fails ends the conversion, and the messages made so far are lost with the
// local replay.
std::expected<std::vector<nlohmann::json>, Error> messages(const Policy& policy,
                                                           const core::session::Session& session,
                                                           std::optional<std::uint64_t> room) {
    Replay replay(policy);
    Conversion conversion(policy, replay);
    for (const auto& entry : history::view(session, room)) {
        auto handled = conversion.handle(entry.event.get());
        if (!handled) return std::unexpected(std::move(handled).error());
    }
    conversion.finish();
    // The move is written out because a member of a local object is not moved implicitly on
    // return.
    return std::move(replay.open);
}

std::expected<Replay, Error> replay(const Policy& policy, const core::session::Session& session,
                                    std::optional<std::uint64_t> room, Replays* replays) {
    auto entries = history::view(session, room);
    Replay replay(policy);
    // The conversion refers to `replay`, so the events add to whatever state `go_on` has put
    // there.
    Conversion conversion(policy, replay);
    auto handled = kept_history::go_on(
        session, entries, replays, replay, [](const Replay&) { return true; },
        [&] { return conversion.settled(); },
        [&](const Event& event) {
            // Closing after each event keeps the open list short. The result is held meanwhile, so
            // an error still reaches `go_on`.
            auto one = conversion.handle(event);
            close(replay);
            return one;
        });
    if (!handled) return std::unexpected(std::move(handled).error());
    // Run after `go_on`, since the last turn and the continuation prompt belong to the end of this
    // request's history and a later event could still add to that turn.
    conversion.finish();
    return replay;
}

}  // namespace provider_common::chat
