/*
 * Runs one model invocation, with retries, on top of a stream of events. `invoke` opens the
 * stream, `read` shows and records its items until a completion, an interrupt, the size limit or
 * the end of the stream, and the resulting `Ending` decides between returning, failing and waiting
 * for another attempt. Failed attempts stay in the session, so callers must read the answer from
 * the returned position onwards.
 */
#include "bin/agent/invocation.hpp"

#include <chrono>
#include <random>

#include <fmt/format.h>

#include "bin/agent/bounds.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/thinking.hpp"

namespace korvel::agent::invocation {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;
using namespace std::chrono_literals;

namespace {

// Counts retries, not attempts: the first attempt and four retries make five.
constexpr int max_retries = 4;

enum class Ending { Completed, Interrupted, Failed, Unfinished, Oversized };

struct Attempt {
    // The default matches a stream that ends without a completion.
    Ending ending = Ending::Unfinished;
    std::optional<Event::Completion> completion;  // of a failed attempt
    std::string oversized;                        // the limit that an oversized answer passed
};

// Shows one streamed item through the observer.
void show(const Event& event, const std::string& separator, Observer& observer) {
    auto* response = std::get_if<Event::Response>(&event.kind);
    if (!response) return;
    const auto& item = response->response.kind;
    if (auto* text = std::get_if<ModelResponse::Text>(&item)) {
        observer.text(text->text);
    } else if (auto* thinking = std::get_if<ModelResponse::Thinking>(&item)) {
        if (!separator.empty()) observer.thinking(separator);
        observer.thinking(thinking->text);
    } else if (auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
        observer.tool_requested(call->name);
    }
}

Attempt read(core::IteratorPtr<Event>& events, core::session::Session& session,
             Observer& observer) {
    thinking::Thinking separators;
    bounds::Answer held;
    while (true) {
        // The interrupt is checked before and after `next()`, as it may arrive while that call
        // waits; an item received after an interrupt is neither shown nor recorded.
        if (observer.is_interrupted()) return {Ending::Interrupted, {}};
        auto item = events->next();
        if (!item)
            return {observer.is_interrupted() ? Ending::Interrupted : Ending::Unfinished, {}};
        if (observer.is_interrupted()) return {Ending::Interrupted, {}};
        if (auto exceeded = held.exceeded(*item)) {
            // What came before stays, as the answer of an interrupt does; no more is read.
            append(session, observer, Event::Interrupt{});
            return {Ending::Oversized, {}, std::move(*exceeded)};
        }
        // The separator and the display must come before `append`, which takes the item by move.
        auto separator = separators.separator(*item);
        show(*item, separator, observer);
        auto* completion = std::get_if<Event::Completion>(&item->kind);
        if (!completion) {
            append(session, observer, std::move(*item));
            continue;
        }
        // Copied because the completion lives inside `item`, which the next line moves from, while
        // a failed ending still has to hand the error to `invoke`.
        auto finished = *completion;
        append(session, observer, std::move(*item));
        if (finished.error) return {Ending::Failed, std::move(finished)};
        return {observer.is_interrupted() ? Ending::Interrupted : Ending::Completed, {}};
    }
}

double seconds(std::chrono::nanoseconds wait) {
    return std::chrono::duration<double>(wait).count();
}

}  // namespace

// One engine per thread, seeded on first use, so threads share no generator state.
std::uint64_t random_u64() {
    thread_local std::mt19937_64 engine(std::random_device{}());
    return engine();
}

core::Result<Invoked> invoke(core::provider::ModelProvider& provider,
                             const core::provider::ModelInfo& model,
                             core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             Observer& observer, const Random& random, const Budget& budget) {
    // A position at the end of the events gives the caller an empty answer.
    if (observer.is_interrupted()) return Invoked{session.events.size(), false};
    int retries = 0;
    bool timed_out = false;
    std::chrono::nanoseconds total{0};  // of the attempts and the waits so far
    while (true) {
        // Taken anew for each attempt, so the position never covers the partial answer of an
        // earlier one.
        std::size_t start = session.events.size();
        auto began = budget.clock();
        // The check is released with the sequence, before any wait.
        auto events = provider.invoke(model, session, system, tools, observer.cancellation());
        auto attempt = read(events, session, observer);
        events.reset();
        total += budget.clock() - began;
        observer.invocation_finished();

        switch (attempt.ending) {
            case Ending::Completed:
                return Invoked{start, true};
            case Ending::Interrupted:
                return Invoked{start, false};
            case Ending::Unfinished:
                return core::fail("model response ended without a completion");
            case Ending::Oversized:
                return core::fail(std::move(attempt.oversized));
            case Ending::Failed:
                break;
        }
        // An interrupt that came with the failure wins over both the error and a retry.
        if (observer.is_interrupted()) return Invoked{start, false};

        const ModelProviderError& error = *attempt.completion->error;
        const std::string& message = error.message();
        // Tested before the retryable kind, so an answer cut off by the token limit is never
        // retried, whatever the provider marked.
        const auto& stop = attempt.completion->info.stop_reason;
        if (stop && stop->kind == StopReason::Kind::MaxTokens)
            return core::fail(fmt::format("{}. Use /continue to continue the response.", message));
        auto* retryable = std::get_if<ModelProviderError::Retryable>(&error.kind);
        if (!retryable) return core::fail(message);

        std::optional<std::chrono::nanoseconds> requested;
        if (retryable->after) requested = retryable->after->chrono();
        std::chrono::nanoseconds wait{0};
        std::optional<std::string> reason;
        if (retries == max_retries) {
            reason = fmt::format("retry limit reached ({} retries)", max_retries);
        } else if (retryable->timed_out && timed_out) {
            // A service that answers nothing within a deadline twice is not waited for again.
            reason = "a time-out is retried only once";
        } else {
            // The jitter picks 800 to 1200 ms and each retry doubles it: the first waits 0.8 to
            // 1.2 s, the fourth 6.4 to 9.6 s. A longer wait requested by the provider replaces the
            // computed one.
            std::chrono::milliseconds computed((random() % 401 + 800) << retries);
            wait = std::max<std::chrono::nanoseconds>(computed, requested.value_or(0s));
            // Attempts alone can use up more than the budget, and the test keeps the difference
            // from going negative. With 118 s spent, 2 s are left, so a wait of 3 s fails at once
            // instead of being started.
            auto left = total > budget.total ? 0s : budget.total - total;
            if (wait > left)
                reason = "the next retry would exceed the two-minute retry wait budget";
        }
        // Updated after the check above, so the first time-out can still be retried. The flag then
        // stays set, even if a different failure comes between two time-outs.
        timed_out = timed_out || retryable->timed_out;
        if (reason) {
            std::string asked =
                requested
                    ? fmt::format("; the provider requested a wait of {:.1f}s", seconds(*requested))
                    : "";
            return core::fail(fmt::format("{} ({}{})", message, *reason, asked));
        }

        // The wait is charged before it begins, so the next round's `left` already accounts for
        // it.
        total += wait;
        ++retries;
        observer.notice(fmt::format("{}. Retrying the response in {:.1f}s (retry {}/{}).", message,
                                    seconds(wait), retries, max_retries));
        // The position is the end of the session here, not `start`: the failed attempt must not be
        // read as the interrupted answer.
        if (!observer.backoff(wait)) return Invoked{session.events.size(), false};
        if (observer.is_interrupted()) return Invoked{session.events.size(), false};
    }
}

}  // namespace korvel::agent::invocation
