/*
 * Turns the server-sent events of one OpenAI Responses answer into session events. next() drains a
 * queue and reads another item from the source when it is empty; read() parses the item and
 * handle() sends it to the method for its type, which queues what is new. The service repeats
 * content in deltas, finished items and the final output, so sets keyed by output index record
 * what was streamed or finished. Errors from the handlers end in fail() and a successful answer
 * ends in complete(), both of which queue the closing Completion and set done_.
 */
#include "providers/openai/stream.hpp"

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "providers/common/arguments.hpp"
#include "providers/common/content_progress.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/json_member.hpp"

namespace openai {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;

std::unexpected<Error> fail_with(std::string message) {
    return std::unexpected(response_error(std::move(message)));
}

// A non-negative integer without fraction or exponent, within 64 bits.
std::optional<std::uint64_t> index_at(const nlohmann::json& value,
                                      std::initializer_list<const char*> keys) {
    const nlohmann::json* at = member(value, keys);
    // The nlohmann parser stores 3 as unsigned, but -1 as signed and 3.0 or 3e0 as floating point,
    // so the latter three give none.
    if (at == nullptr || !at->is_number_unsigned()) return std::nullopt;
    return at->get<std::uint64_t>();
}

// The first of the places that exists, whatever its value.
const nlohmann::json* first_existing(
    const nlohmann::json& event, std::initializer_list<std::initializer_list<const char*>> places) {
    for (auto keys : places)
        if (const nlohmann::json* at = member(event, keys)) return at;
    return nullptr;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

}  // namespace

// An unknown reason keeps its text. MaxTokens matters beyond the label: it is the one kind for
// which failed() still takes messages from the output.
StopReason incomplete_reason(std::string_view reason) {
    if (reason == "max_output_tokens") return StopReason::of(StopReason::Kind::MaxTokens);
    if (reason == "content_filter") return StopReason::of(StopReason::Kind::ContentFilter);
    return StopReason::other_reason(std::string(reason));
}

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::optional<std::string> request_id, std::shared_ptr<net::http::Progress> progress)
    : events_(std::move(events)),
      progress_(std::move(progress)),
      request_id_(std::move(request_id)) {}

std::optional<Event> Stream::next() {
    for (;;) {
        // One source item may queue no event or several, so the queue is emptied before done_ is
        // looked at. Events queued ahead of a failure thus still reach the caller.
        if (!queue_.empty()) {
            Event event = std::move(queue_.front());
            queue_.pop_front();
            return event;
        }
        if (done_) {
            events_.reset();  // closes the connection
            return std::nullopt;
        }
        // An item is absent at the end of the source, an error when reading failed, and otherwise
        // the text of one event. A source that simply ends is judged by complete().
        auto item = events_->next();
        if (!item)
            complete();
        else if (!*item)
            fail(std::move(*item).error());
        else
            read(**item);
    }
}

void Stream::read(const std::string& data) {
    // This end marker is not JSON, so it has to be caught before parsing.
    if (data == "[DONE]") {
        complete();
        return;
    }
    auto event = provider_common::json_text::parse(data);
    if (!event) {
        fail(
            response_error(fmt::format("invalid OpenAI stream event: {}", event.error().render())));
        return;
    }
    if (const std::string* model = string_at(*event, {"response", "model"})) model_ = *model;
    if (auto handled = handle(*event); !handled) fail(std::move(handled).error());
}

Outcome<void> Stream::handle(const nlohmann::json& event) {
    const std::string* type = string_at(event, {"type"});
    // Events without a type, or with one not listed below, are passed over without an error.
    if (type == nullptr) return {};
    Index index = index_at(event, {"output_index"});
    if (*type == "response.output_text.delta") {
        return text_delta(event, index);
    } else if (*type == "response.refusal.delta") {
        // The refusal's words are delivered as ordinary text; the flag later makes complete() end
        // the answer with an error.
        refused_ = true;
        return text_delta(event, index);
    } else if (*type == "response.reasoning_summary_text.delta") {
        return thinking_delta(event, index);
    } else if (*type == "response.output_item.added") {
        return call_added(event, index);
    } else if (*type == "response.function_call_arguments.delta") {
        // A delta event carries a fragment, while the done event carries the whole argument text
        // under another member name. The last argument tells arguments() which of the two it gets.
        return arguments_event(event, index, "delta", false);
    } else if (*type == "response.function_call_arguments.done") {
        return arguments_event(event, index, "arguments", true);
    } else if (*type == "response.output_item.done") {
        return item_done(event, index);
    } else if (*type == "response.completed") {
        return completed(event);
    } else if (*type == "response.failed" || *type == "error") {
        return failed(event, false);
    } else if (*type == "response.incomplete") {
        return failed(event, true);
    }
    return {};
}

Outcome<void> Stream::text_delta(const nlohmann::json& event, Index index) {
    const std::string* delta = string_at(event, {"delta"});
    // An empty delta must not mark the item as streamed, or finish() would hold back the item's
    // full text.
    if (delta == nullptr || delta->empty()) return {};
    if (index)
        if (auto streamed = stream_item(*index); !streamed)
            return std::unexpected(std::move(streamed).error());
    queue_response(ModelResponse::Text{*delta});
    // Text ends a run of thinking, so the next thinking piece starts without a blank line in
    // front.
    thinking_.reset();
    return {};
}

Outcome<void> Stream::thinking_delta(const nlohmann::json& event, Index index) {
    const std::string* delta = string_at(event, {"delta"});
    if (delta == nullptr || delta->empty()) return {};
    if (index)
        if (auto streamed = stream_item(*index); !streamed)
            return std::unexpected(std::move(streamed).error());
    think({index, index_at(event, {"summary_index"})}, *delta);
    return {};
}

Outcome<bool> Stream::stream_item(std::uint64_t index) {
    // A known index passes even when the limit is reached; only a new one can fail.
    if (streamed_.contains(index)) return true;
    if (streamed_.size() >= provider_common::parts::limit)
        return std::unexpected(provider_common::parts::too_many("OpenAI", "output items"));
    streamed_.insert(index);
    return false;
}

Outcome<void> Stream::call_added(const nlohmann::json& event, Index index) {
    const std::string* type = string_at(event, {"item", "type"});
    const std::string* call_id = string_at(event, {"item", "call_id"});
    const std::string* name = string_at(event, {"item", "name"});
    // Other kinds of item are left unmarked here, so finish() can still deliver their content if
    // no delta does.
    if (type == nullptr || *type != "function_call" || call_id == nullptr || name == nullptr ||
        !index)
        return {};
    if (auto streamed = stream_item(*index); !streamed)
        return std::unexpected(std::move(streamed).error());
    if (auto bound = identify(*index, *call_id); !bound) return bound;
    // The call must be registered before arguments() runs, which looks it up by index. Arguments
    // that come with this event count as a first fragment.
    calls_.insert_or_assign(*index, Call{*call_id, "", false});
    push(ModelResponse::ToolCall{*call_id, *name});
    if (const std::string* arguments_text = string_at(event, {"item", "arguments"}))
        return arguments(*index, *arguments_text, false);
    return {};
}

Outcome<void> Stream::arguments_event(const nlohmann::json& event, Index index, const char* field,
                                      bool done) {
    if (!index) return fail_with("OpenAI function call arguments have no output index");
    if (const std::string* text = string_at(event, {field})) return arguments(*index, *text, done);
    return {};
}

Outcome<void> Stream::item_done(const nlohmann::json& event, Index index) {
    if (!index) return fail_with("OpenAI output item has no output index");
    const nlohmann::json* item = member(event, {"item"});
    if (item == nullptr) return fail_with("OpenAI output item event has no item");
    auto read = response_item(*item);
    // Only the first malformed item is remembered. complete() turns it into the final error.
    if (!read) {
        // The text around a malformed item still reaches the user; the answer fails at its end.
        if (!error_) error_ = std::move(read).error();
        return {};
    }
    return finish(*index, *read);
}

Outcome<void> Stream::completed(const nlohmann::json& event) {
    completed_ = true;
    // Usage is recorded before the items are checked, so that an answer failing below still
    // reports it.
    record(event);
    if (const nlohmann::json* output = member(event, {"response", "output"});
        output != nullptr && output->is_array()) {
        // All items are parsed before one is finished, so a malformed one fails the answer before
        // this output queues anything.
        std::vector<Item> items;
        for (const auto& element : *output) {
            auto item = response_item(element);
            if (!item) return std::unexpected(std::move(item).error());
            items.push_back(std::move(*item));
        }
        // The position in the array serves as output index. If item 0 was already finished by its
        // own event and item 1 was not, only item 1 is handled here.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto finished = finish(i, items[i]); !finished) return finished;
    }
    complete();
    return {};
}

// Returns an error on every path, which read() passes to fail(). Content recovered below is queued
// ahead of that Completion.
Outcome<void> Stream::failed(const nlohmann::json& event, bool incomplete) {
    record(event);
    if (incomplete) {
        const std::string* reason = string_at(event, {"response", "incomplete_details", "reason"});
        stop_reason_ = reason ? std::optional(incomplete_reason(*reason)) : std::nullopt;
        const nlohmann::json* output = member(event, {"response", "output"});
        // An answer cut off by the token limit may hold message text that no delta brought. Other
        // item kinds and malformed messages are skipped, and finish() avoids repeating streamed
        // text.
        if (stop_reason_ && stop_reason_->kind == StopReason::Kind::MaxTokens && output &&
            output->is_array()) {
            for (std::size_t i = 0; i < output->size(); ++i) {
                const std::string* type = string_at((*output)[i], {"type"});
                if (type == nullptr || *type != "message") continue;
                auto item = response_item((*output)[i]);
                if (!item) continue;
                if (auto finished = finish(i, *item); !finished) return finished;
            }
        }
    }

    // The first place that exists wins. If its value is not a string, the fixed message is used
    // and the later places are not tried.
    const nlohmann::json* text =
        first_existing(event, {{"error", "message"},
                               {"response", "error", "message"},
                               {"response", "incomplete_details", "reason"},
                               {"message"}});
    std::string message = text != nullptr && text->is_string() ? text->get<std::string>()
                                                               : "OpenAI response stream failed";
    Error error = provider_common::retry::stream::classify(response_error(message), event);
    const nlohmann::json* code =
        first_existing(event, {{"error", "code"}, {"response", "error", "code"}, {"code"}});
    // The wait is read from the message text. Without a readable delay the classification above
    // stands.
    if (code != nullptr && code->is_string() && code->get<std::string>() == "rate_limit_exceeded")
        if (auto delay = rate_limit_delay(message))
            error = provider_common::retry::retryable(std::move(error), delay);
    return std::unexpected(std::move(error));
}

void Stream::queue_response(ModelResponse response) {
    if (progress_ && provider_common::adds_content(response)) progress_->made();
    // Recorded usage leaves with the next queued event and is zeroed. In completed() that may be a
    // Response queued by finish(), in which case the Completion carries zero counts.
    queue_.push_back(Event::Response{std::move(response), take_usage()});
}

void Stream::push(ModelResponse response) {
    // Must be read before the move below. Provider state does not end a run of thinking, so the
    // summary of a following reasoning item is still set off by a blank line.
    bool call = std::holds_alternative<ModelResponse::ToolCall>(response.kind);
    queue_response(std::move(response));
    if (call) thinking_.reset();
}

void Stream::think(ThinkingKey key, std::string text) {
    // Going from key (0, 0) to (0, 1) puts a blank line between two summary parts, while a further
    // delta of (0, 1) is joined directly. The first piece of a run gets no separator.
    if (thinking_ && *thinking_ != key) text = "\n\n" + text;
    thinking_ = key;
    queue_response(ModelResponse::Thinking{std::move(text)});
}

Outcome<void> Stream::finish(std::uint64_t index, const Item& item) {
    if (finished_.contains(index)) return {};  // each item once, from whichever event came first
    // Marks the item and tells in the same step whether something of it was delivered before. If
    // so, the branches below leave out text, summaries and the call's announcement.
    auto already = stream_item(index);
    if (!already) return std::unexpected(std::move(already).error());
    finished_.insert(index);
    bool streamed = *already;

    if (const auto* reasoning = std::get_if<Item::Reasoning>(&item.kind)) {
        std::string summary = joined(reasoning->summaries, "\n\n");
        if (!streamed && !summary.empty()) think({index, std::nullopt}, std::move(summary));
        // Queued even for a streamed summary, because the deltas do not carry this state.
        push(
            ModelResponse::ProviderState{std::string(provider_id), reasoning->state, std::nullopt});
    } else if (const auto* call = std::get_if<Item::FunctionCall>(&item.kind)) {
        tool_use_ = true;
        // A call that was never announced is registered here as call_added() would have done it,
        // so the code below treats both alike.
        if (!streamed) {
            if (auto bound = identify(index, call->call_id); !bound) return bound;
            calls_.insert_or_assign(index, Call{call->call_id, "", false});
            push(ModelResponse::ToolCall{call->call_id, call->name});
        }
        auto pending = calls_.find(index);
        // An index that was streamed as something other than a call has no entry and fails here
        // too.
        if (pending == calls_.end() || pending->second.id != call->call_id)
            return fail_with("OpenAI function call changed its ID");
        if (auto added = arguments(index, call->arguments, true); !added) return added;
        // An entry left in calls_ means a call without its final arguments, which complete()
        // reports as an error. Later argument events for this index are recognised through
        // finished_.
        calls_.erase(index);
    } else if (const auto* message = std::get_if<Item::Message>(&item.kind)) {
        if (message->refusal) refused_ = true;
        if (!streamed) {
            for (const auto& text : message->texts) {
                if (text.empty()) continue;
                queue_response(ModelResponse::Text{text});
                thinking_.reset();
            }
        }
    }
    return {};
}

void Stream::record(const nlohmann::json& event) {
    const nlohmann::json* usage = member(event, {"response", "usage"});
    if (usage == nullptr) return;
    // A count that is no count is left out, with the stream's one warning.
    auto count = [&](std::initializer_list<const char*> keys) {
        const nlohmann::json* found = member(*usage, keys);
        auto value = index_at(*usage, keys);
        // A missing or null count silently becomes 0; a string, a negative number or a fraction
        // also becomes 0 but raises the warning.
        count_warning_.check(found != nullptr && !found->is_null() && !value);
        return value.value_or(0);
    };
    std::uint64_t input = count({"input_tokens"});
    std::uint64_t output = count({"output_tokens"});
    // The cap keeps the subtraction below from wrapping around: input 100 with 130 cached is taken
    // as 100 cached and 0 fresh. With input 120 and 20 cached, 100 and 20 are recorded.
    std::uint64_t cached = std::min(input, count({"input_tokens_details", "cached_tokens"}));
    std::uint64_t reasoning =
        std::min(output, count({"output_tokens_details", "reasoning_tokens"}));
    usage_.input = core::saturating_add(usage_.input, input - cached);
    usage_.cache_read = core::saturating_add(usage_.cache_read, cached);
    usage_.output = core::saturating_add(usage_.output, output);
    // Reasoning is reported as a part of the output count and is not subtracted from it.
    usage_.reasoning = core::saturating_add(usage_.reasoning, reasoning);
}

void Stream::complete() {
    done_ = true;
    // The order sets which error is reported: a malformed item first, then a missing completion
    // event, then an unfinished call, then a refusal. An end marker without a completion event
    // lands in the second case, which is marked retryable.
    if (error_) {
        Error error = std::move(*error_);
        error_.reset();
        fail(std::move(error));
    } else if (!completed_) {
        fail(provider_common::retry::retryable(
            response_error("OpenAI response stream ended before completion"), std::nullopt));
    } else if (!calls_.empty()) {
        fail(response_error("OpenAI function call has no arguments"));
    } else if (refused_) {
        stop_reason_ = StopReason::of(StopReason::Kind::Refusal);
        fail(response_error("OpenAI model refused to respond"));
    } else {
        stop_reason_ =
            StopReason::of(tool_use_ ? StopReason::Kind::ToolUse : StopReason::Kind::EndTurn);
        queue_.push_back(Event::Completion{take_info(), take_usage(), std::nullopt});
        thinking_.reset();
    }
}

Outcome<void> Stream::identify(std::uint64_t index, const std::string& call_id) {
    // emplace() leaves an existing entry alone, so `bound` holds the index that first used the ID.
    // Seeing the ID again at that index is normal, since events repeat a call.
    auto [bound, inserted] = call_ids_.emplace(call_id, index);
    if (!inserted && bound->second != index)
        return fail_with(fmt::format(
            "OpenAI response has more than one function call with the ID `{}`", call_id));
    return {};
}

Outcome<void> Stream::arguments(std::uint64_t index, const std::string& text, bool done) {
    auto call = calls_.find(index);
    if (call == calls_.end()) {
        if (finished_.contains(index)) return {};  // a late event of a finished call
        return fail_with("OpenAI function call arguments have no matching call");
    }
    Call& pending = call->second;
    std::string_view added = text;
    if (done) {
        // The final text must extend what was gathered. With {"a": gathered and {"a":1} final,
        // only 1} is appended.
        if (!added.starts_with(pending.arguments))
            return fail_with("OpenAI function call arguments changed after being streamed");
        added.remove_prefix(pending.arguments.size());
    }
    // Renewed here because fragments are held back until the call is done and queue no event in
    // the meantime.
    if (!added.empty() && progress_) progress_->made();
    if (!provider_common::arguments::append(pending.arguments, added)) {
        // What was gathered is handed out, so that the answer ends as one that passed its limit.
        pending.handed_out = true;
        queue_response(ModelResponse::ToolArguments{pending.id, pending.arguments});
        return std::unexpected(provider_common::arguments::oversized("OpenAI"));
    }
    // The final text can arrive twice, in the arguments event and in the finished item, and the
    // flag keeps it from being handed out again. Empty arguments queue no event.
    if (done && !pending.handed_out && !pending.arguments.empty()) {
        pending.handed_out = true;
        queue_response(ModelResponse::ToolArguments{pending.id, pending.arguments});
        thinking_.reset();
    }
    return {};
}

// The last event of the stream: done_ stops next() from reading on, and whatever stop reason,
// model and request ID are known go along with the error.
void Stream::fail(Error error) {
    done_ = true;
    queue_.push_back(Event::Completion{take_info(), take_usage(), std::move(error)});
}

core::session::Usage Stream::take_usage() {
    // Resetting the counts as they are taken keeps a caller that adds up usage over all events
    // from counting them twice.
    return std::exchange(usage_, core::session::Usage{});
}

core::session::ResponseInfo Stream::take_info() {
    return {std::exchange(stop_reason_, std::nullopt), std::exchange(model_, std::nullopt),
            std::exchange(request_id_, std::nullopt)};
}

}  // namespace openai
