/*
 * Assembles streamed choices into queued session events and decides at the end whether the answer
 * finished or failed. `apply` takes one choice at a time and queues thinking, then provider state,
 * then text, then tool calls; `target` matches each tool-call fragment to a call, which gathers
 * its arguments until `report` can queue them. `finish` comes last: it turns the finish reasons
 * and the end marker into a stop reason or an error, and on success queues what was held back. The
 * phase and the last snapshot carry over between deltas, so choices must be applied in arrival
 * order.
 */
#include "providers/openrouter/completion.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/common/arguments.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"
#include "providers/openrouter/openrouter.hpp"

namespace openrouter {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;

void push(Queue& queue, ModelResponse item) {
    queue.push_back(Event::Response{std::move(item), {}});
}

// Absent and empty are treated alike, so an empty id in a fragment never counts as one.
bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

ModelProviderError response_error(std::string message) {
    return ModelProviderError::Response{std::move(message)};
}

StopReason stop_reason(const std::string& finish) {
    using Kind = StopReason::Kind;
    if (finish == "stop") return StopReason::of(Kind::EndTurn);
    if (finish == "length") return StopReason::of(Kind::MaxTokens);
    if (finish == "tool_calls") return StopReason::of(Kind::ToolUse);
    if (finish == "content_filter") return StopReason::of(Kind::ContentFilter);
    // An unknown reason keeps its own text; "error" also ends up here, and `finish` tests for it
    // separately.
    return StopReason::other_reason(finish);
}

}  // namespace

// Follows strings and nesting without parsing; the state lives in `scan`, so a string or an escape
// may be split between fragments. With `{"a":"}` followed by `"}`, the first closing brace lies
// inside a string and is passed over, and the second takes the depth from 1 to 0 and closes the
// value.
bool ToolCall::append(std::string_view fragment) {
    for (char c : fragment) {
        if (scan.closed) break;
        if (scan.in_string) {
            if (scan.escaped)
                scan.escaped = false;
            else if (c == '\\')
                scan.escaped = true;
            else if (c == '"')
                scan.in_string = false;
        } else if (c == '"') {
            scan.in_string = true;
        } else if (c == '{' || c == '[') {
            ++scan.depth;
        } else if ((c == '}' || c == ']') && --scan.depth <= 0) {
            // Braces and brackets are not told apart, and a closer with nothing open closes the
            // scan too, at depth -1. Whether the text is valid is left to the parse.
            scan.closed = true;
        }
    }
    // The whole fragment is appended, even when the scan stopped partway through it.
    return provider_common::arguments::append(arguments, fragment);
}

void ToolCall::report(Queue& queue, bool final) {
    if (!announced || reported) return;
    if (arguments.empty() && !final) return;
    if (!final) {
        // Early only once the fragments form a whole JSON object; that is asked once.
        if (!scan.closed || scan.tried || !core::text::trim_end(arguments).ends_with('}')) return;
        scan.tried = true;
        auto parsed = provider_common::json_text::parse(arguments);
        if (!parsed || !parsed->is_object()) return;
    }
    // Blank text gets this far only in a final report, since an early one needs a closing brace.
    if (core::text::is_blank(arguments)) arguments = "{}";
    reported = true;
    push(queue, ModelResponse::ToolArguments{id, arguments});
}

void Completion::apply(const Choice& choice, Queue& queue) {
    if (choice.delta) {
        const Delta& delta = *choice.delta;
        std::string answer = delta.content.value_or("") + delta.refusal.value_or("");
        // Text takes precedence when a delta carries both; its tool calls are still applied below,
        // after the text.
        Phase kind = !answer.empty()                                  ? Phase::Text
                     : delta.tool_calls && !delta.tool_calls->empty() ? Phase::ToolCalls
                                                                      : Phase::None;
        static const std::vector<nlohmann::json> no_details;
        const auto& details = delta.reasoning_details ? *delta.reasoning_details : no_details;
        bool carries_reasoning = !details.empty() || non_empty(delta.reasoning);

        std::optional<std::string_view> text;
        if (delta.reasoning) text = *delta.reasoning;
        std::string thinking = display_.fragment(text, details);
        if (!thinking.empty()) push(queue, ModelResponse::Thinking{std::move(thinking)});
        for (const nlohmann::json& detail : details)
            reasoning::merge(reasoning_details_, detail);

        // Reasoning that arrives alone after text reopens this phase, so that the next text or
        // tool call hands out the grown details.
        if (carries_reasoning && kind == Phase::None) phase_ = Phase::Reasoning;
        // The phase starts as Reasoning, so the first text or tool call is a change as well. This
        // delta's details are already merged, so the state includes them. A step from text to tool
        // calls asks again, but gets nothing if the details are the same.
        if (kind != Phase::None && kind != phase_) {
            phase_ = kind;
            if (auto state = reasoning_snapshot())
                push(queue, ModelResponse::ProviderState{std::string(provider_id),
                                                         std::move(*state), std::nullopt});
        }
        if (!answer.empty()) {
            display_.reset();
            push(queue, ModelResponse::Text{std::move(answer)});
        }
        if (delta.tool_calls)
            for (const ToolCallDelta& fragment : *delta.tool_calls)
                apply_tool_call(fragment, queue);
    }
    // A later reason replaces an earlier one; a choice without one leaves it standing.
    if (choice.finish_reason) finish_reason_ = choice.finish_reason;
    if (choice.native_finish_reason) native_finish_reason_ = choice.native_finish_reason;
}

// Searches from the newest call back. Index 0 with id "a", then index 0 with id "b", opens a
// second call, and a later fragment with index 0 and no id goes to "b". The returned reference
// points into `tool_calls_` and holds only until a call is added or removed.
ToolCall& Completion::target(const ToolCallDelta& fragment) {
    const std::string* id = non_empty(fragment.id) ? &*fragment.id : nullptr;
    auto created = [&]() -> ToolCall& {
        tool_calls_.push_back(ToolCall{fragment.index, {}, {}, {}, false, false});
        return tool_calls_.back();
    };
    if (fragment.index) {
        for (auto call = tool_calls_.rbegin(); call != tool_calls_.rend(); ++call) {
            if (call->index != fragment.index) continue;
            if (id != nullptr && !call->id.empty() && call->id != *id) return created();
            return *call;
        }
        return created();
    }
    // With neither index nor id, a fragment continues the newest call.
    if (id == nullptr) return tool_calls_.empty() ? created() : tool_calls_.back();
    for (auto call = tool_calls_.rbegin(); call != tool_calls_.rend(); ++call)
        if (call->id == *id) return *call;
    // An id that matches no call goes to the newest one if that is still waiting for its id.
    if (!tool_calls_.empty() && tool_calls_.back().id.empty()) return tool_calls_.back();
    return created();
}

void Completion::apply_tool_call(const ToolCallDelta& fragment, Queue& queue) {
    ToolCall& call = target(fragment);
    // The limit can be passed only when `target` has just added a call, so the last element is
    // that call. `call` refers to it and must not be used once it is removed.
    if (tool_calls_.size() > provider_common::parts::limit) {
        tool_calls_.pop_back();  // the call the fragment opened
        too_many_ = true;
        return;
    }
    if (non_empty(fragment.id) && call.id.empty()) call.id = *fragment.id;
    if (fragment.function) {
        if (fragment.function->name && call.name.empty()) call.name = *fragment.function->name;
        if (fragment.function->arguments && !call.append(*fragment.function->arguments)) {
            // What was gathered is handed out, so that the answer ends as one past its limit.
            oversized_ = true;
            call.report(queue, true);
            return;
        }
    }
    // Arguments that came ahead of the id or name are held until now; the report below can then
    // queue them right behind this item.
    if (!call.announced && !call.id.empty() && !call.name.empty()) {
        call.announced = true;
        display_.reset();
        push(queue, ModelResponse::ToolCall{call.id, call.name});
    }
    call.report(queue, false);
}

std::optional<std::string> Completion::reasoning_snapshot() {
    if (reasoning_details_.empty()) return std::nullopt;
    std::string text = provider_common::json_text::compact(nlohmann::json(reasoning_details_));
    // `apply` and `finish` share this memory of the last text, so an unchanged state is not queued
    // twice in a row.
    if (text == snapshot_) return std::nullopt;
    snapshot_ = text;
    return text;
}

std::expected<void, ModelProviderError> Completion::finish(bool marker_seen,
                                                           core::session::ResponseInfo& info,
                                                           Queue& queue) && {
    std::optional<StopReason> stop;
    std::optional<std::string_view> failure;
    bool retry = false;
    // A native refusal outranks the ordinary finish reason. It is retried only when the stream had
    // neither a finish reason nor the end marker.
    if (native_finish_reason_ == "refusal") {
        stop = StopReason::of(StopReason::Kind::Refusal);
        retry = !finish_reason_ && !marker_seen;
        failure = retry ? "stream ended before completion" : "was refused by the model";
    } else if (!finish_reason_) {
        // An end marker without a finish reason is a success that leaves the stop reason unset.
        if (!marker_seen) {
            failure = "stream ended before completion";
            retry = true;
        }
    } else {
        stop = stop_reason(*finish_reason_);
        if (*finish_reason_ == "error") {
            failure = "failed";
            retry = true;
        } else if (*finish_reason_ == "length") {
            failure = "reached the output token limit";
        } else if (*finish_reason_ == "content_filter") {
            failure = "was blocked by the content filter";
        }
    }
    if (failure) {
        // Set on failure too: the history conversion looks for MaxTokens on a failed completion to
        // bring back its partial text.
        info.stop_reason = std::move(stop);
        ModelProviderError error = response_error(fmt::format("OpenRouter response {}", *failure));
        if (retry) error = provider_common::retry::retryable(std::move(error), std::nullopt);
        return std::unexpected(std::move(error));
    }

    // Every call is checked before any is reported, so a bad one adds nothing to the queue here.
    // Valid JSON is enough at this point: `[1]` passes, though it is never reported early.
    for (const ToolCall& call : tool_calls_) {
        if (call.id.empty() || call.name.empty())
            return std::unexpected(response_error("OpenRouter tool call has no ID or name"));
        if (core::text::is_blank(call.arguments)) continue;
        if (auto parsed = provider_common::json_text::parse(call.arguments); !parsed)
            return std::unexpected(response_error(fmt::format(
                "OpenRouter tool call has invalid arguments: {}", parsed.error().render())));
    }
    info.stop_reason = std::move(stop);
    for (ToolCall& call : tool_calls_)
        call.report(queue, true);
    if (auto state = reasoning_snapshot())
        push(queue, ModelResponse::ProviderState{std::string(provider_id), std::move(*state),
                                                 std::nullopt});
    return {};
}

}  // namespace openrouter
