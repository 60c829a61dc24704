/*
 * Turns the server-sent events of one streamed answer into session events. A pull on next() feeds
 * raw items to handle() until something waits in queue_; an item that parses becomes a chunk,
 * whose choices go to completion_ together with that queue. Every ending, be it the marker, the
 * end of input or an error, goes through complete(), which queues the closing event behind what is
 * already there and stops the reading.
 */
#include "providers/openrouter/stream.hpp"

#include <utility>

#include <fmt/format.h>

#include "providers/common/arguments.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"
#include "providers/openrouter/send.hpp"

namespace openrouter {

namespace {

using core::session::Event;

constexpr std::string_view done_marker = "[DONE]";

bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Whether a choice's delta adds content: text, reasoning or a piece of a call's arguments.
bool adds_content(const Choice& choice) {
    if (!choice.delta) return false;
    const Delta& delta = *choice.delta;
    if (non_empty(delta.content) || non_empty(delta.refusal) || non_empty(delta.reasoning))
        return true;
    if (delta.reasoning_details && !delta.reasoning_details->empty()) return true;
    if (delta.tool_calls)
        for (const ToolCallDelta& call : *delta.tool_calls)
            if (call.function && non_empty(call.function->arguments)) return true;
    return false;
}

}  // namespace

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::optional<std::string> request_id, std::shared_ptr<net::http::Progress> progress)
    : events_(std::move(events)), progress_(std::move(progress)) {
    info_.request_id = std::move(request_id);
}

std::optional<Event> Stream::next() {
    // A chunk may queue nothing, hence the loop. Testing done_ keeps events_, which is null after
    // complete(), from being dereferenced by a later pull.
    while (queue_.empty() && !done_)
        handle(events_->next());
    if (queue_.empty()) return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

void Stream::handle(std::optional<provider_common::http::sse::Item> item) {
    if (!item) return end(false);
    if (!*item) return complete(std::move(*item).error());
    const std::string& data = **item;
    if (data == done_marker) return end(true);

    auto chunk = read_chunk(data);
    if (!chunk)
        return complete(ModelProviderError::Response{
            fmt::format("invalid OpenRouter stream event: {}", chunk.error().render())});
    // An id given to the constructor stays; otherwise the first non-empty chunk id is kept and
    // later ones are ignored. The model, by contrast, follows the latest chunk that names one.
    if (chunk->id && !chunk->id->empty() && !info_.request_id) info_.request_id = chunk->id;
    if (chunk->model) info_.model = std::move(chunk->model);
    // Usage is replaced, not added up. It is taken before the error is looked at, so a chunk that
    // carries both still reports its usage in the Completion.
    if (chunk->usage) {
        count_warning_.check(chunk->usage->unreadable());
        usage_ = chunk->usage->usage();
    }
    if (chunk->error) {
        const nlohmann::json& value = *chunk->error;
        std::string message =
            error_message(value).value_or(provider_common::json_text::compact(value));
        ModelProviderError error = ModelProviderError::Response{
            fmt::format("OpenRouter response stream failed: {}", message)};
        return complete(provider_common::retry::stream::classify(std::move(error), value));
    }
    if (chunk->choices) {
        for (const Choice& choice : *chunk->choices) {
            if (progress_ && adds_content(choice)) progress_->made();
            completion_.apply(choice, queue_);
        }
    }
    // Checked once all choices of the chunk went in, so events they queued still come out before
    // the error.
    if (completion_.oversized())
        complete(provider_common::arguments::oversized("OpenRouter"));
    else if (completion_.too_many())
        complete(provider_common::parts::too_many("OpenRouter", "tool calls"));
}

void Stream::end(bool marker_seen) {
    // finish() has to run first: it is handed info_ and the queue, while complete() empties info_
    // and must queue the last event.
    auto finished = std::move(completion_).finish(marker_seen, info_, queue_);
    complete(finished ? std::nullopt : std::optional(std::move(finished).error()));
}

void Stream::complete(std::optional<ModelProviderError> error) {
    done_ = true;
    events_.reset();  // the response is closed; nothing more is read
    queue_.push_back(Event::Completion{std::exchange(info_, {}), usage_, std::move(error)});
}

}  // namespace openrouter
