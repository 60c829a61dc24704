/*
 * Turns the server-sent events of one streamed answer into session events. `Stream::next` reads
 * items until the Queue has an event or the answer is finished; each chunk is parsed by the
 * policy's reader, its usage goes to the Queue and its choices to the Completion. The Completion
 * joins tool-call pieces by key, announces a call once its id and name are known, and holds the
 * arguments back until the end. Every end of the stream goes through `complete` or `fail`, which
 * queue the arguments first and then the one completion event.
 */
#include "providers/common/chat/stream.hpp"

#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/common/arguments.hpp"
#include "providers/common/content_progress.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"

namespace provider_common::chat {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;

constexpr std::string_view done_marker = "[DONE]";

bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

ModelProviderError response_error(std::string message) {
    return ModelProviderError::Response{std::move(message)};
}

}  // namespace

// Under Increments the event carries the usage reported since the last one was taken; under the
// other rules its usage is empty and the completion carries the counts.
void Queue::push(ModelResponse item) {
    if (provider_common::adds_content(item)) progressed();
    core::session::Usage usage;
    if (rule_ == UsageRule::Increments) usage = increments_.take();
    events_.push_back(Event::Response{std::move(item), usage});
}

void Queue::report(const TokenUsage& usage) {
    warning_.check(unreadable(usage));
    switch (rule_) {
        case UsageRule::Snapshots:
            return totals_.record(usage);
        case UsageRule::Increments:
            return increments_.record(usage);
        case UsageRule::Largest:
            return largest_.record(usage);
        case UsageRule::Latest:
            // Forgetting the earlier records makes the largest count the latest one: after records
            // of 10 and 7 output tokens Largest gives 10 and Latest gives 7.
            largest_ = {};
            return largest_.record(usage);
    }
}

// Under Increments this takes what no event has carried yet, so it is asked for once, when the
// completion is queued.
core::session::Usage Queue::completion_usage() {
    switch (rule_) {
        case UsageRule::Snapshots:
            return totals_.usage();
        case UsageRule::Increments:
            return increments_.take();
        case UsageRule::Largest:
        case UsageRule::Latest:
            return largest_.usage();
    }
    return {};
}

void Queue::push_completion(Event::Completion completion) {
    events_.push_back(std::move(completion));
}

// The queue must not be empty; `Stream::next` checks that first.
Event Queue::pop() {
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// Gives the reason why the arguments are invalid, or nothing when they are valid. [1] passes under
// AnyJson and fails under JsonObject. The replay of the history uses the same test, so both judge
// arguments alike.
std::optional<std::string> arguments_problem(ArgumentsRule rule, std::string_view arguments) {
    auto parsed = json_text::parse(arguments);
    if (!parsed) return parsed.error().render();
    if (rule == ArgumentsRule::JsonObject && !parsed->is_object()) return "expected a JSON object";
    return std::nullopt;
}

Completion::Completion(const Policy& policy, std::optional<std::string> request_id)
    : policy_(&policy) {
    info_.request_id = std::move(request_id);
}

// Queues thinking before text before tool calls when one delta has several of them, and moves the
// strings out of the choice. Empty strings queue nothing. A later finish reason replaces an
// earlier one, and a choice without one leaves it as it was.
void Completion::apply(Choice& choice, Queue& queue) {
    if (choice.delta) {
        Delta& delta = *choice.delta;
        if (non_empty(delta.reasoning_content))
            queue.push(ModelResponse::Thinking{std::move(*delta.reasoning_content)});
        if (non_empty(delta.reasoning))
            queue.push(ModelResponse::Thinking{std::move(*delta.reasoning)});
        if (non_empty(delta.content)) queue.push(ModelResponse::Text{std::move(*delta.content)});
        if (delta.tool_calls)
            for (ToolCallDelta& piece : *delta.tool_calls)
                apply_tool_call(piece, queue);
    }
    if (choice.finish_reason) finish_reason_ = std::move(choice.finish_reason);
}

// Picks the slot that a piece belongs to. With slots 0 and 1 taken, a piece with an id but no
// index goes to 2 under NewIdSplits and IndexJoins, and under IdMatches to the slot with that id,
// or to 2 if there is none. A piece with neither goes to 2 under NewIdSplits and to 1 under the
// others.
std::uint64_t Completion::key(const ToolCallDelta& piece) const {
    // Without a call there is no last key to take; the first piece starts at its index, or at 0.
    if (calls_.empty()) return piece.index.value_or(0);
    // The highest key, which is not necessarily that of the call changed last.
    std::uint64_t last = std::prev(calls_.end())->first;
    switch (policy_->keys) {
        case CallKeys::NewIdSplits: {
            if (!piece.index) return last + 1;
            auto found = calls_.find(*piece.index);
            // A piece without an id, or one that repeats the id, stays with its index; it takes a
            // different id against a non-empty one to start another call.
            bool other_id = found != calls_.end() && !found->second.id.empty() && piece.id &&
                            *piece.id != found->second.id;
            return other_id ? last + 1 : *piece.index;
        }
        case CallKeys::IndexJoins:
            if (piece.index) return *piece.index;
            return piece.id ? last + 1 : last;
        case CallKeys::IdMatches:
            if (piece.index) return *piece.index;
            if (!piece.id) return last;
            for (const auto& [key, call] : calls_)
                if (call.id == *piece.id) return key;
            return last + 1;
    }
    return last;
}

void Completion::apply_tool_call(ToolCallDelta& piece, Queue& queue) {
    std::uint64_t slot = key(piece);
    // Checked before `calls_[slot]` would create the entry. Pieces of calls already known still
    // join when the limit is reached; the flag is turned into a failure after the chunk.
    if (!calls_.contains(slot) && calls_.size() >= parts::limit) {
        too_many_ = true;
        return;
    }
    ToolCall& call = calls_[slot];
    // The first non-empty id and name stay; later ones are ignored, since the call may already be
    // announced under them.
    if (piece.id && call.id.empty()) call.id = std::move(*piece.id);
    if (piece.function) {
        if (piece.function->name && call.name.empty()) call.name = std::move(*piece.function->name);
        if (const auto& part = piece.function->arguments; part && !part->empty()) {
            // Arguments are not queued until the answer ends, so progress is noted here; otherwise
            // a long run of them would look like no content.
            queue.progressed();
            if (!arguments::append(call.arguments, *part)) oversized_ = true;
        }
    }
    // Announced once, as soon as both parts are there; arguments that came earlier wait in the
    // call. A call that never gets both is not announced, and `validate` fails it if no earlier
    // check does.
    if (!call.announced && !call.id.empty() && !call.name.empty()) {
        call.announced = true;
        queue.push(ModelResponse::ToolCall{call.id, call.name});
    }
}

// Queues each announced call's arguments as one event, in key order. Blank arguments and those
// reported before are skipped, so `fail` may call it again after `complete`.
void Completion::report_arguments(Queue& queue) {
    for (auto& [key, call] : calls_) {
        if (!call.announced || call.reported || core::text::is_blank(call.arguments)) continue;
        call.reported = true;
        // Moved, so that the answer holds the arguments once; they are checked before.
        queue.push(ModelResponse::ToolArguments{call.id, std::exchange(call.arguments, {})});
    }
}

std::optional<StopReason> Completion::stop_reason() const {
    using Kind = StopReason::Kind;
    if (!finish_reason_) return std::nullopt;
    const std::string& finish = *finish_reason_;
    // Services may send "stop" for an answer with tool calls, so the calls decide. "end_turn"
    // counts as "stop" if the policy says so and is otherwise passed on as another reason.
    if (finish == "stop" || (finish == "end_turn" && policy_->end_turn_is_stop))
        return StopReason::of(calls_.empty() ? Kind::EndTurn : Kind::ToolUse);
    if (finish == "length") return StopReason::of(Kind::MaxTokens);
    if (finish == "tool_calls") return StopReason::of(Kind::ToolUse);
    if (finish == "content_filter") return StopReason::of(Kind::ContentFilter);
    return StopReason::other_reason(finish);
}

// The first failed check decides the error, and the stop reason goes with it. It reads the
// arguments in place, so it has to run before `report_arguments` moves them out.
std::pair<std::optional<ModelProviderError>, std::optional<StopReason>> Completion::validate()
    const {
    auto stop = stop_reason();
    auto failed = [&](std::string_view text) {
        return response_error(fmt::format("{} response {}", policy_->name, text));
    };
    // A stream that breaks off without a finish reason may be tried again.
    if (!finish_reason_)
        return {retry::retryable(failed("stream ended before completion"), std::nullopt), stop};
    if (*finish_reason_ == "content_filter")
        return {failed("was blocked by the content filter"), stop};
    // A failure, but with the MaxTokens stop reason, by which the replay of the history knows to
    // keep the partial text.
    if (*finish_reason_ == "length") return {failed("reached the output token limit"), stop};
    // Reached after the two reasons above, so a policy entry for "length" or "content_filter" has
    // no effect.
    for (const FinishFailure& failure : policy_->failures) {
        if (*finish_reason_ != failure.reason) continue;
        ModelProviderError error = failed(failure.text);
        if (failure.retryable) error = retry::retryable(std::move(error), std::nullopt);
        return {std::move(error), stop};
    }
    auto call_stop = policy_->call_failure_stops ? stop : std::nullopt;
    for (const auto& [key, call] : calls_) {
        if (call.id.empty() || call.name.empty())
            return {response_error(fmt::format("{} tool call has no ID or name", policy_->name)),
                    call_stop};
        // A call without arguments is valid; parsing the blank text would refuse it.
        if (core::text::is_blank(call.arguments)) continue;
        if (auto problem = arguments_problem(policy_->arguments, call.arguments))
            return {response_error(fmt::format("{} tool call has invalid arguments: {}",
                                               policy_->name, *problem)),
                    call_stop};
    }
    return {std::nullopt, stop};
}

// Moves the request id and model out, so it is used for one completion only.
core::session::ResponseInfo Completion::take_info(std::optional<StopReason> stop) {
    core::session::ResponseInfo info = std::exchange(info_, {});
    info.stop_reason = std::move(stop);
    return info;
}

Stream::Stream(const Policy& policy, core::IteratorPtr<http::sse::Item> events,
               std::optional<std::string> request_id, std::shared_ptr<net::http::Progress> progress)
    : policy_(&policy),
      events_(std::move(events)),
      queue_(policy.usage, policy.name, std::move(progress)),
      completion_(policy, std::move(request_id)) {}

// A chunk may queue nothing, so reading goes on until there is an event or the answer is finished.
// Events queued before the end are still handed out one per call, and after them nothing.
std::optional<Event> Stream::next() {
    while (queue_.empty() && !finished_) {
        auto item = events_->next();
        if (!item)
            end();
        else if (!*item)
            fail(std::move(*item).error(), std::nullopt);
        else
            handle(**item);
    }
    // The loop above does not touch `events_` once `finished_` is set, so it can be dropped while
    // events remain queued.
    if (finished_) events_.reset();  // the response is closed; nothing more is read
    if (queue_.empty()) return std::nullopt;
    return queue_.pop();
}

// The order matters: model and usage are recorded before the error is looked at, so that a failed
// answer's completion still carries them, while the choices of a chunk with an error are not
// applied.
void Stream::handle(const std::string& data) {
    // Tested before parsing, as the marker is not JSON.
    if (data == done_marker) return end();
    auto chunk = policy_->read_chunk(data);
    if (!chunk)
        return fail(response_error(fmt::format("invalid {} stream event: {}", policy_->name,
                                               chunk.error().render())),
                    std::nullopt);
    if (chunk->model) completion_.set_model(std::move(*chunk->model));
    if (chunk->usage) queue_.report(*chunk->usage);
    // Usage inside a choice counts even when the chunk reports an error.
    if (chunk->choices)
        for (const Choice& choice : *chunk->choices)
            if (choice.usage) queue_.report(*choice.usage);
    if (chunk->error) {
        const nlohmann::json& value = *chunk->error;
        const nlohmann::json* shown = &value;
        std::string message;
        if (policy_->inner_error_text) {
            // The inner error when there is one, of that its message when it has one; text as
            // it is, any other value as its JSON text.
            if (shown->is_object() && shown->contains("error")) shown = &(*shown)["error"];
            if (shown->is_object() && shown->contains("message")) shown = &(*shown)["message"];
            message = shown->is_string() ? shown->get<std::string>() : json_text::compact(*shown);
        } else {
            message = error_message(value).value_or(json_text::compact(*shown));
        }
        ModelProviderError error =
            response_error(fmt::format("{} response stream failed: {}", policy_->name, message));
        if (policy_->error == ErrorRule::CodeAndError) {
            // The classification sees the error value as received, not the message made for
            // display.
            nlohmann::json classified = {{"code", chunk->code.value_or(nullptr)}, {"error", value}};
            error = retry::stream::classify(std::move(error), classified);
        } else {
            error = retry::stream::classify(std::move(error), value);
        }
        return fail(std::move(error), std::nullopt);
    }
    if (chunk->choices)
        for (Choice& choice : *chunk->choices)
            completion_.apply(choice, queue_);
    // Checked after all choices of the chunk; what they queued comes out before the failure.
    if (completion_.oversized())
        fail(arguments::oversized(policy_->name), std::nullopt);
    else if (completion_.too_many())
        fail(parts::too_many(policy_->name, "tool calls"), std::nullopt);
}

// Ends the answer. A failed validation is returned to `end` without taking the usage or the info,
// so that `fail` can still put them in its completion.
std::optional<std::pair<ModelProviderError, std::optional<StopReason>>> Stream::complete() {
    finished_ = true;
    auto [error, stop] = completion_.validate();
    completion_.report_arguments(queue_);
    if (error) return std::pair{std::move(*error), std::move(stop)};
    auto usage = queue_.completion_usage();
    queue_.push_completion(Event::Completion{completion_.take_info(std::move(stop)), usage, {}});
    return std::nullopt;
}

void Stream::end() {
    if (auto failure = complete()) fail(std::move(failure->first), std::move(failure->second));
}

// Reports the arguments received so far, even if incomplete, and then the completion with the
// error. Setting `finished_` stops the reading, so no second completion follows.
void Stream::fail(ModelProviderError error, std::optional<StopReason> stop) {
    finished_ = true;
    completion_.report_arguments(queue_);
    auto usage = queue_.completion_usage();
    queue_.push_completion(
        Event::Completion{completion_.take_info(std::move(stop)), usage, std::move(error)});
}

}  // namespace provider_common::chat
