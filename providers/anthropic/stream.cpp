/*
 * Decodes the server-sent events of an answer into Response events followed by one Completion.
 * Stream::next pulls only when nothing is queued: read takes one event, act updates the blocks,
 * the stop reason and the token totals, and emit or complete queues what results. The free
 * functions start, apply, stop and validate hold the rules for a single content block, and
 * stop_reason those for the end of the answer. message_stop and close both set finished_ and queue
 * the completion, after which no further event is read.
 */
#include "providers/anthropic/stream.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/answer_limit.hpp"
#include "core/text.hpp"
#include "providers/common/arguments.hpp"
#include "providers/common/content_progress.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"

namespace anthropic {

namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;

constexpr std::string_view provider_id = "anthropic";

ModelProviderError response_error(std::string message) {
    return ModelProviderError::Response{std::move(message)};
}

// Tags the state with the provider's id and stores it as the text that read_state can read back.
ModelResponse state_item(const ReasoningState& state) {
    return ModelResponse::ProviderState{std::string(provider_id), write_state(state), std::nullopt};
}

// The service's message of an error event: "error", then "message", else the JSON itself.
std::string stream_error_message(const nlohmann::json& value) {
    // The pointer descends only through objects, so other values stay where they are.
    // {"type":"overloaded_error","message":"Overloaded"} has no "error", moves on to "message" and
    // gives Overloaded; an absent error is null and gives the text null.
    const nlohmann::json* v = &value;
    if (v->is_object()) {
        if (auto it = v->find("error"); it != v->end()) v = &*it;
    }
    if (v->is_object()) {
        if (auto it = v->find("message"); it != v->end()) v = &*it;
    }
    if (v->is_string()) return v->get<std::string>();
    return provider_common::json_text::compact(*v);
}

}  // namespace

// Matches the text exactly. Reasons that cut the answer short also carry an error, which makes
// message_stop skip the check of tool calls.
Stop stop_reason(std::string_view text) {
    auto limit = [](std::string_view what) -> std::optional<ModelProviderError> {
        return response_error(fmt::format("Anthropic {}", what));
    };
    if (text == "end_turn") return {StopReason::of(StopReason::Kind::EndTurn), std::nullopt};
    if (text == "tool_use") return {StopReason::of(StopReason::Kind::ToolUse), std::nullopt};
    if (text == "stop_sequence")
        return {StopReason::of(StopReason::Kind::StopSequence), std::nullopt};
    if (text == "max_tokens")
        return {StopReason::of(StopReason::Kind::MaxTokens),
                limit("response reached the output token limit")};
    if (text == "refusal")
        return {StopReason::of(StopReason::Kind::Refusal), limit("model refused to respond")};
    if (text == "pause_turn") return {StopReason::of(StopReason::Kind::Pause), std::nullopt};
    // This reason has no kind of its own here: it keeps the service's text like an unknown one,
    // but adds an error.
    if (text == "model_context_window_exceeded")
        return {StopReason::other_reason(std::string(text)),
                limit("response reached the context window limit")};
    // An unknown reason is passed on as text and does not fail the answer.
    return {StopReason::other_reason(std::string(text)), std::nullopt};
}

// Blocks often start empty and fill through deltas, so empty text yields no item.
std::optional<ModelResponse> start(const Block& block) {
    if (const auto* text = std::get_if<Block::Text>(&block.kind)) {
        if (!text->text.empty()) return ModelResponse::Text{text->text};
    } else if (const auto* use = std::get_if<Block::ToolUse>(&block.kind)) {
        // A call lacking an id or name is not announced; validate reports it at the message stop.
        if (!use->id.empty() && !use->name.empty())
            return ModelResponse::ToolCall{use->id, use->name};
    } else if (const auto* thinking = std::get_if<Block::Thinking>(&block.kind)) {
        if (!thinking->thinking.empty()) return ModelResponse::Thinking{thinking->thinking};
    } else if (const auto* redacted = std::get_if<Block::RedactedThinking>(&block.kind)) {
        // Redacted thinking is complete at its start, as apply takes no increments for it.
        return state_item(ReasoningState::RedactedThinking{redacted->data});
    }
    return std::nullopt;
}

// The block's kind decides which increments count; one that does not fit, such as a text delta for
// a tool call, is dropped.
std::optional<ModelResponse> apply(Block& block, const Delta& delta) {
    if (std::holds_alternative<Block::Text>(block.kind)) {
        if (const auto* text = std::get_if<Delta::Text>(&delta.kind); text && !text->text.empty())
            return ModelResponse::Text{text->text};
    } else if (auto* use = std::get_if<Block::ToolUse>(&block.kind)) {
        // The arguments are reported once, when the block ends.
        if (const auto* part = std::get_if<Delta::InputJson>(&delta.kind))
            provider_common::arguments::append(use->arguments, part->partial_json);
    } else if (std::holds_alternative<Block::Thinking>(block.kind)) {
        if (const auto* thinking = std::get_if<Delta::Thinking>(&delta.kind)) {
            if (!thinking->thinking.empty()) return ModelResponse::Thinking{thinking->thinking};
        } else if (const auto* signature = std::get_if<Delta::Signature>(&delta.kind)) {
            if (!signature->signature.empty())
                return state_item(ReasoningState::Thinking{signature->signature});
        }
    }
    return std::nullopt;
}

// Only tool calls have something left to yield at their end. The `stopped` flag makes a second
// call harmless, which matters because stop_blocks and message_stop also visit blocks that already
// ended.
std::optional<ModelResponse> stop(Block& block) {
    auto* use = std::get_if<Block::ToolUse>(&block.kind);
    if (use == nullptr || use->stopped) return std::nullopt;
    use->stopped = true;
    if (use->id.empty() || use->name.empty()) return std::nullopt;
    // Without argument fragments, the input announced at the block start is used, unless it is an
    // empty object. So input {"a":1} with no deltas gives {"a":1}, while input {} falls through to
    // the "{}" below.
    if (core::text::is_blank(use->arguments)) {
        std::optional<nlohmann::json> input = std::move(use->input);
        use->input.reset();
        if (input && !(input->is_object() && input->empty()))
            use->arguments = provider_common::json_text::compact(*input);
    }
    if (core::text::is_blank(use->arguments)) use->arguments = "{}";
    // The arguments move into the item, so that the answer holds them once; whether they read
    // as JSON is kept for the message stop.
    if (auto parsed = provider_common::json_text::parse(use->arguments); !parsed)
        use->invalid = parsed.error().render();
    return ModelResponse::ToolArguments{use->id, std::exchange(use->arguments, {})};
}

// After stop the arguments are gone from the block, so the verdict kept in `invalid` is used. A
// block that has not stopped still holds its fragments, and they are parsed here.
std::optional<ModelProviderError> validate(const Block& block) {
    const auto* use = std::get_if<Block::ToolUse>(&block.kind);
    if (use == nullptr) return std::nullopt;
    if (use->id.empty() || use->name.empty())
        return response_error("Anthropic tool call has no ID or name");
    std::optional<std::string> invalid = use->invalid;
    if (!use->stopped && !core::text::is_blank(use->arguments)) {
        if (auto parsed = provider_common::json_text::parse(use->arguments); !parsed)
            invalid = parsed.error().render();
    }
    if (invalid)
        return response_error(
            fmt::format("Anthropic tool call has invalid arguments: {}", *invalid));
    return std::nullopt;
}

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::optional<std::string> request_id, std::shared_ptr<net::http::Progress> progress)
    : events_(std::move(events)),
      progress_(std::move(progress)),
      request_id_(std::move(request_id)) {}

std::optional<Event> Stream::next() {
    if (completed_) return std::nullopt;
    // An event may queue nothing, for instance a message start, so reading goes on until an item
    // is there or the answer is finished.
    while (pending_.empty() && !finished_)
        read();
    if (pending_.empty()) return std::nullopt;

    Event event = std::move(pending_.front());
    pending_.pop_front();
    // Each yielded item carries the usage reported since the one before it.
    if (auto* response = std::get_if<Event::Response>(&event.kind)) {
        // Taking the usage here resets it, so no token is reported twice. If the message start
        // counted 10 input tokens, the first item carries those 10 and the next one only what was
        // counted since.
        response->usage = std::exchange(usage_, {});
    } else if (auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        completion->usage = std::exchange(usage_, {});
        // Must be set along with the reset below: the check at the top of next then keeps read
        // from using the released iterator.
        completed_ = true;
        events_.reset();  // nothing more is read; the response is released
    }
    return event;
}

void Stream::stop_blocks() {
    for (auto& [index, block] : blocks_)
        emit(stop(block));
}

void Stream::read() {
    auto item = events_->next();
    // Running out of events before a message stop means the answer was cut off, so this error is
    // marked as retryable. An unreadable event below gets a plain response error instead.
    if (!item) {
        close(provider_common::retry::retryable(
            response_error("Anthropic response stream ended before completion"), std::nullopt));
        return;
    }
    if (!*item) {
        close(std::move(*item).error());
        return;
    }
    auto event = read_event(**item);
    if (!event) {
        close(response_error(
            fmt::format("invalid Anthropic stream event: {}", event.error().render())));
        return;
    }
    act(std::move(*event));
}

void Stream::act(StreamEvent event) {
    using E = StreamEvent;
    if (auto* start_ = std::get_if<E::MessageStart>(&event.kind)) {
        auto& model = start_->message.model;
        // An empty model name is stored as none, so that the completion does not report a blank
        // one.
        model_ = model && !model->empty() ? std::move(model) : std::nullopt;
        if (start_->message.usage) count(*start_->message.usage);
    } else if (auto* begin = std::get_if<E::ContentBlockStart>(&event.kind)) {
        // Closing here returns before the block is stored, so blocks_ cannot grow past the limit.
        if (++started_ > provider_common::parts::limit)
            return close(provider_common::parts::too_many("Anthropic", "content blocks"));
        // Has to come before the block is moved into the map, as start reads its content.
        emit(start(begin->content_block));
        // A block started again under its index replaces the old one, which is not ended.
        blocks_.insert_or_assign(begin->index, std::move(begin->content_block));
    } else if (auto* delta = std::get_if<E::ContentBlockDelta>(&event.kind)) {
        // A delta for an index that never started is ignored.
        if (auto it = blocks_.find(delta->index); it != blocks_.end()) {
            const auto* part = std::get_if<Delta::InputJson>(&delta->delta.kind);
            // Argument fragments yield no item until the block ends, so emit would not renew the
            // progress during a long tool call; it is renewed here instead.
            if (part && !part->partial_json.empty() && progress_) progress_->made();
            emit(apply(it->second, delta->delta));
            const auto* use = std::get_if<Block::ToolUse>(&it->second.kind);
            // The size is checked after appending; exactly answer_limit bytes still pass. close
            // then ends the blocks, so the arguments gathered so far go out ahead of the error.
            if (use && use->arguments.size() > core::provider::answer_limit)
                close(provider_common::arguments::oversized("Anthropic"));
        }
    } else if (auto* end = std::get_if<E::ContentBlockStop>(&event.kind)) {
        if (auto it = blocks_.find(end->index); it != blocks_.end()) emit(stop(it->second));
    } else if (auto* change = std::get_if<E::MessageDelta>(&event.kind)) {
        if (change->delta.stop_reason) stop_reason_ = std::move(change->delta.stop_reason);
        if (change->usage) count(*change->usage);
    } else if (std::holds_alternative<E::MessageStop>(event.kind)) {
        message_stop();
    } else if (auto* error = std::get_if<E::Error>(&event.kind)) {
        ModelProviderError failed = response_error(fmt::format(
            "Anthropic response stream failed: {}", stream_error_message(error->error)));
        // The classification gets the service's error JSON as well, not just the message built
        // from it.
        close(provider_common::retry::stream::classify(std::move(failed), error->error));
    }
}

void Stream::message_stop() {
    finished_ = true;
    std::optional<StopReason> reason;
    if (stop_reason_) {
        Stop mapped = stop_reason(*stop_reason_);
        // The blocks are ended but not validated: at "max_tokens" a tool call may break off in the
        // middle of its JSON, and the error to report is the limit, not the invalid arguments.
        if (mapped.error) {
            stop_blocks();
            complete(std::move(mapped.reason), std::move(mapped.error));
            return;
        }
        reason = std::move(mapped.reason);
    }
    // Blocks are ended and checked one by one in index order. On the first bad call, close ends
    // the remaining blocks and completes without a stop reason; those already ended yield nothing
    // again.
    for (auto& [index, block] : blocks_) {
        emit(stop(block));
        if (auto error = validate(block)) {
            close(std::move(*error));
            return;
        }
    }
    complete(std::move(reason), std::nullopt);
}

// The blocks are ended before the completion is queued, so unfinished tool arguments precede it
// and the completion stays last.
void Stream::close(ModelProviderError error) {
    finished_ = true;
    stop_blocks();
    complete(std::nullopt, std::move(error));
}

// The usage is left empty here, as next fills it in when the completion is handed out.
void Stream::complete(std::optional<StopReason> reason, std::optional<ModelProviderError> error) {
    pending_.push_back(Event::Completion{
        core::session::ResponseInfo{std::move(reason), model_, request_id_}, {}, std::move(error)});
}

// The service reports running totals, while usage_ needs increases. Output counts of 5, 12 and 12
// add 5, 7 and 0. A lower count, say 10 after 12, is skipped, which also keeps the unsigned
// subtraction from wrapping; a later 15 then adds 3.
void Stream::count(const TokenCounts& counts) {
    const std::array<provider_common::Count, 4> reported{counts.input_tokens, counts.output_tokens,
                                                         counts.cache_read_input_tokens,
                                                         counts.cache_creation_input_tokens};
    // The order must match `reported` above and last_, since one index runs through all three.
    const std::array<std::uint64_t*, 4> totals{&usage_.input, &usage_.output, &usage_.cache_read,
                                               &usage_.cache_write};
    for (std::size_t i = 0; i < reported.size(); ++i) {
        count_warning_.check(reported[i]);
        if (!reported[i] || *reported[i] <= last_[i]) continue;
        *totals[i] += *reported[i] - last_[i];
        last_[i] = *reported[i];
    }
}

// Takes the optional results of start, apply and stop directly, and does nothing for an empty one.
void Stream::emit(std::optional<ModelResponse> item) {
    if (!item) return;
    if (progress_ && provider_common::adds_content(*item)) progress_->made();
    pending_.push_back(Event::Response{std::move(*item), {}});
}

}  // namespace anthropic
