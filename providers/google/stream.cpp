/*
 * Turns the server-sent events of one answer into session events, on demand. next() pulls items
 * until the queue holds an event or the answer is finished; read() folds a chunk's token counts
 * into running totals, and read_part() queues the events of its parts. A finish reason is just
 * remembered: end() judges it once the events run out, while stop() closes the answer with an
 * error. Either way `finished_` is set and one completion is queued last. Token counts wait in
 * `pending_` until next() hands out an event to carry them.
 */
#include "providers/google/stream.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "providers/common/content_progress.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"

namespace google {

namespace {

namespace json = core::json;
using core::session::Event;
using core::session::ModelResponse;
using core::session::StopReason;
using Error = core::provider::ModelProviderError;

// A form must be defined before another can name it, so the forms run from the innermost to the
// whole chunk. The name is not required here; read_part() refuses a call whose name is empty, with
// an error of its own.
constexpr auto function_call_form = json::record<FunctionCall>(
    "struct FunctionCall", json::optional("id", &FunctionCall::id, json::text),
    json::defaulted("name", &FunctionCall::name, json::text),
    json::optional("args", &FunctionCall::args, json::any));

constexpr auto part_form =
    json::record<Part>("struct Part", json::optional("text", &Part::text, json::text),
                       json::defaulted("thought", &Part::thought, json::flag),
                       json::optional("thoughtSignature", &Part::thought_signature, json::text),
                       json::optional("functionCall", &Part::function_call, function_call_form));

constexpr auto content_form = json::record<CandidateContent>(
    "struct CandidateContent",
    json::defaulted("parts", &CandidateContent::parts, json::list(part_form)));

constexpr auto candidate_form = json::record<Candidate>(
    "struct Candidate", json::optional("content", &Candidate::content, content_form),
    json::optional("finishReason", &Candidate::finish_reason, json::text),
    json::optional("finishMessage", &Candidate::finish_message, json::text));

constexpr auto feedback_form = json::record<PromptFeedback>(
    "struct PromptFeedback",
    json::optional("blockReason", &PromptFeedback::block_reason, json::text));

constexpr auto usage_form = json::record<UsageMetadata>(
    "struct UsageMetadata",
    json::defaulted("promptTokenCount", &UsageMetadata::prompt_token_count, provider_common::count),
    json::defaulted("cachedContentTokenCount", &UsageMetadata::cached_content_token_count,
                    provider_common::count),
    json::defaulted("toolUsePromptTokenCount", &UsageMetadata::tool_use_prompt_token_count,
                    provider_common::count),
    json::defaulted("candidatesTokenCount", &UsageMetadata::candidates_token_count,
                    provider_common::count),
    json::defaulted("thoughtsTokenCount", &UsageMetadata::thoughts_token_count,
                    provider_common::count));

// `error` stays raw JSON because read() passes the whole value to the retry classification, and
// shows its compact text when it holds no message.
constexpr auto chunk_form = json::record<Chunk>(
    "struct Chunk", json::optional("candidates", &Chunk::candidates, json::list(candidate_form)),
    json::optional("promptFeedback", &Chunk::prompt_feedback, feedback_form),
    json::optional("usageMetadata", &Chunk::usage_metadata, usage_form),
    json::optional("modelVersion", &Chunk::model_version, json::text),
    json::optional("error", &Chunk::error, json::any));

// The finish reasons of answers stopped by a content filter.
constexpr std::array<std::string_view, 8> filtered = {"SAFETY",
                                                      "RECITATION",
                                                      "BLOCKLIST",
                                                      "PROHIBITED_CONTENT",
                                                      "SPII",
                                                      "IMAGE_SAFETY",
                                                      "IMAGE_PROHIBITED_CONTENT",
                                                      "IMAGE_RECITATION"};

// Stops at 0 where plain unsigned subtraction would wrap: 5 less 8 gives 0, not a number near
// 2^64.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

Error response_error(std::string message) {
    return Error::Response{std::move(message)};
}

// A clock set before 1970 gives a negative count, which the cast would turn into a huge number; it
// becomes 0 instead.
std::uint64_t now_ns() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

}  // namespace

// The start time is taken once, so the call ids made up for this answer share it and differ in
// their index.
Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::shared_ptr<net::http::Progress> progress)
    : events_(std::move(events)), progress_(std::move(progress)), started_(now_ns()) {}

// Reads just far enough for one event. A chunk may queue several events or none, so the loop
// passes over chunks that bring counts alone, and later calls drain the queue before reading
// again. After the completion, further calls return nothing.
std::optional<Event> Stream::next() {
    while (queue_.empty() && !finished_) {
        auto item = events_->next();
        if (!item) {
            end();
        } else if (!*item) {
            stop(std::move(*item).error(), std::nullopt);
        } else {
            auto chunk = json::read_text(chunk_form, **item);
            if (!chunk)
                stop(response_error(
                         fmt::format("invalid Gemini stream event: {}", chunk.error().render())),
                     std::nullopt);
            else
                read(*chunk);
        }
    }
    // Events still in the queue go out after this. The loop above is not entered once `finished_`
    // is set, so the reset pointer is not used again.
    if (finished_) events_.reset();  // the response is closed; nothing more is read
    if (queue_.empty()) return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    // Taking the counts and zeroing them in one step gives them out once. When a chunk queues
    // several events, the first carries the pending counts and the rest carry zeros.
    core::session::Usage usage = std::exchange(pending_, {});
    if (auto* response = std::get_if<Event::Response>(&event.kind))
        response->usage = usage;
    else if (auto* completion = std::get_if<Event::Completion>(&event.kind))
        completion->usage = usage;
    return event;
}

// Counts and model version are taken before the error checks, so that the completion of a failed
// answer still has them. An error goes before a blocked prompt, and both go before candidates in
// the same chunk.
void Stream::read(Chunk& chunk) {
    if (const auto& usage = chunk.usage_metadata) {
        for (const auto* count : {&usage->prompt_token_count, &usage->cached_content_token_count,
                                  &usage->tool_use_prompt_token_count,
                                  &usage->candidates_token_count, &usage->thoughts_token_count})
            count_warning_.check(*count);
        // Counts are treated as running totals, not increments: keeping the maximum means that a
        // chunk which repeats or lowers a count adds nothing.
        prompt_ =
            std::max(prompt_, core::saturating_add(usage->prompt_token_count.value_or(0),
                                                   usage->tool_use_prompt_token_count.value_or(0)));
        cached_ = std::max(cached_, usage->cached_content_token_count.value_or(0));
        output_ = std::max(output_, usage->candidates_token_count.value_or(0));
        thoughts_ = std::max(thoughts_, usage->thoughts_token_count.value_or(0));
        // Thinking tokens are part of the output and are also given as reasoning. With 10
        // candidate and 5 thinking tokens, 15 output and 5 reasoning become pending; if the next
        // chunk says 25 and 5, another 15 output and no reasoning follow.
        std::uint64_t output =
            saturating_sub(core::saturating_add(output_, thoughts_), reported_.output);
        std::uint64_t reasoning = saturating_sub(thoughts_, reported_.reasoning);
        reported_.output += output;
        pending_.output += output;
        reported_.reasoning += reasoning;
        pending_.reasoning += reasoning;
    }
    if (non_empty(chunk.model_version)) model_ = std::move(chunk.model_version);

    if (chunk.error) {
        const nlohmann::json& value = *chunk.error;
        std::string message =
            error_message(value).value_or(provider_common::json_text::compact(value));
        Error error = response_error(fmt::format("Gemini response stream failed: {}", message));
        return stop(provider_common::retry::stream::classify(std::move(error), value),
                    std::nullopt);
    }
    if (chunk.prompt_feedback && chunk.prompt_feedback->block_reason)
        return stop(response_error(fmt::format("Gemini blocked the prompt (`{}`)",
                                               *chunk.prompt_feedback->block_reason)),
                    StopReason::of(StopReason::Kind::ContentFilter));

    if (!chunk.candidates || chunk.candidates->empty()) return;
    Candidate& candidate = chunk.candidates->front();
    // A part that fails has already queued the completion, so reading on would put events behind
    // it.
    if (candidate.content)
        for (Part& part : candidate.content->parts)
            if (!read_part(part)) return;
    if (!non_empty(candidate.finish_reason)) return;
    // The answer is not completed here, as later chunks may still bring counts or parts.
    finish_reason_ = std::move(candidate.finish_reason);
    // Without this reset, the message of an earlier reason could be shown with a later one.
    finish_message_.reset();
    if (candidate.finish_message && !core::text::is_blank(*candidate.finish_message))
        finish_message_ = std::move(candidate.finish_message);
    // The parts of this chunk are queued but not yet handed out, so the next event to leave
    // already carries the input counts.
    settle_input();
}

// A part is taken as thinking, else as a call, else as text. A signature goes in front of the call
// or text it came with, because replay attaches it to the next such part; with thinking it follows
// the text.
bool Stream::read_part(Part& part) {
    std::optional<ModelResponse> signature;
    if (non_empty(part.thought_signature))
        signature = ModelResponse::ProviderState{"google", std::move(*part.thought_signature),
                                                 std::nullopt};
    if (part.thought) {
        if (non_empty(part.text)) {
            // Parts of one open block are joined as they come. If the block was closed and no text
            // or call came since, a blank line separates the two: "a", signature, "b" gives "a"
            // and then "\n\nb".
            std::string text =
                thinking_last_ && !thinking_open_ ? "\n\n" + *part.text : std::move(*part.text);
            queue(ModelResponse::Thinking{std::move(text)});
            thinking_open_ = thinking_last_ = content_seen_ = true;
        }
        if (signature) {
            queue(std::move(*signature));
            thinking_open_ = false;
        }
        return true;
    }
    if (part.function_call) {
        FunctionCall& call = *part.function_call;
        thinking_open_ = false;
        if (call.name.empty()) {
            stop(response_error("Gemini function call has no name"), std::nullopt);
            return false;
        }
        // Checked before counting, so exactly `limit` calls pass and the next one fails the
        // answer.
        if (calls_ >= provider_common::parts::limit) {
            stop(provider_common::parts::too_many("Gemini", "function calls"), std::nullopt);
            return false;
        }
        // The index counts all calls, also those with ids of their own: if the first call has an
        // id and the second has none, the second gets the index 1.
        std::string id = non_empty(call.id) ? std::move(*call.id)
                                            : fmt::format("gemini-call-{}-{}", started_, calls_);
        ++calls_;
        thinking_last_ = false;
        content_seen_ = true;
        std::string arguments =
            call.args ? provider_common::json_text::compact(*call.args) : std::string("{}");
        if (signature) queue(std::move(*signature));
        // The id is copied here and moved on the next line, so these two must keep their order.
        queue(ModelResponse::ToolCall{id, std::move(call.name)});
        queue(ModelResponse::ToolArguments{std::move(id), std::move(arguments)});
        return true;
    }
    // A part with neither thinking nor text closes the block but leaves `thinking_last_` set, so
    // that thinking after it starts a new paragraph.
    thinking_open_ = false;
    if (non_empty(part.text)) {
        thinking_last_ = false;
        content_seen_ = true;
        if (signature) queue(std::move(*signature));
        queue(ModelResponse::Text{std::move(*part.text)});
        return true;
    }
    // A signature alone does not set `content_seen_`: an answer with nothing else is an error in
    // end(), even with `STOP`.
    if (signature) queue(std::move(*signature));
    return true;
}

void Stream::end() {
    settle_input();
    // Events that run out without a finish reason mean a cut-off answer, even if content came
    // before, so the error is marked retryable.
    if (!finish_reason_)
        return stop(
            provider_common::retry::retryable(
                response_error("Gemini response stream ended before completion"), std::nullopt),
            std::nullopt);
    const std::string& reason = *finish_reason_;
    using Kind = StopReason::Kind;
    std::optional<StopReason> stop_reason;
    std::string text;
    bool retryable = false;
    if (reason == "STOP") {
        if (content_seen_) {
            finished_ = true;
            // Calls are told from plain text by their count, since `STOP` is the reason in both
            // cases.
            queue_.push_back(Event::Completion{
                {StopReason::of(calls_ > 0 ? Kind::ToolUse : Kind::EndTurn), model_, std::nullopt},
                {},
                std::nullopt});
            return;
        }
        stop_reason = StopReason::of(Kind::EndTurn);
        text = "Gemini response ended without any content";
        retryable = true;
    } else if (reason == "MAX_TOKENS") {
        stop_reason = StopReason::of(Kind::MaxTokens);
        text = "Gemini response reached the output token limit";
    } else if (std::find(filtered.begin(), filtered.end(), reason) != filtered.end()) {
        stop_reason = StopReason::of(Kind::ContentFilter);
        text = fmt::format("Gemini response stopped early (`{}`)", reason);
    } else if (reason == "MALFORMED_FUNCTION_CALL") {
        stop_reason = StopReason::other_reason(reason);
        text = "Gemini model produced a malformed function call";
        retryable = true;
    } else {
        stop_reason = StopReason::other_reason(reason);
        text = fmt::format("Gemini response stopped early (`{}`)", reason);
    }
    // Gives, for example, "Gemini response stopped early (`SAFETY`): " followed by the service's
    // own message.
    if (finish_message_) text = fmt::format("{}: {}", text, *finish_message_);
    Error error = response_error(std::move(text));
    if (retryable) error = provider_common::retry::retryable(std::move(error), std::nullopt);
    stop(std::move(error), std::move(stop_reason));
}

// Settles the input first, so a failed answer is still charged for its prompt. The completion is
// pushed directly, not through queue(), and so does not renew the progress mark.
void Stream::stop(Error error, std::optional<StopReason> reason) {
    finished_ = true;
    settle_input();
    queue_.push_back(
        Event::Completion{{std::move(reason), model_, std::nullopt}, {}, std::move(error)});
}

// Makes the unreported prompt tokens pending, split into cached and other input. It may run
// repeatedly: with prompt 100 and cached 30 it adds 70 input and 30 cache reads, and a second run
// adds nothing. If the counts then grow to 120 and 60, just 20 cache reads are added, because the
// 70 given out as input cannot be taken back; the sum stays equal to the prompt.
void Stream::settle_input() {
    std::uint64_t already = core::saturating_add(reported_.input, reported_.cache_read);
    std::uint64_t cached =
        std::min(saturating_sub(prompt_, already), saturating_sub(cached_, reported_.cache_read));
    std::uint64_t input = saturating_sub(prompt_, core::saturating_add(already, cached));
    reported_.input += input;
    pending_.input += input;
    reported_.cache_read += cached;
    pending_.cache_read += cached;
}

void Stream::queue(ModelResponse item) {
    if (progress_ && provider_common::adds_content(item)) progress_->made();
    queue_.push_back(Event::Response{std::move(item), {}});
}

std::optional<std::string> error_message(const nlohmann::json& value) {
    return provider_common::http::standard_message(value);
}

}  // namespace google
