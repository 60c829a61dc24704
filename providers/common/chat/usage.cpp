/*
 * Turns token usage records into session usage in three ways. Totals overwrites its counts with
 * each record, Largest keeps the highest value seen per count, and Increments passes on only the
 * growth over what it has already reported. Increments gathers that growth in report until take
 * hands it out and empties it. Absent counts become 0, and subtractions are bounded so that
 * unsigned values cannot wrap.
 */
#include "providers/common/chat/usage.hpp"

#include <algorithm>
#include <utility>

#include "core/saturating.hpp"

namespace provider_common::chat {

namespace {

constexpr double ticks_per_dollar = 1e10;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

void raise(std::uint64_t& highest, std::uint64_t value) {
    highest = std::max(highest, value);
}

}  // namespace

bool unreadable(const TokenUsage& usage) {
    const auto& prompt = usage.prompt_tokens_details;
    const auto& completion = usage.completion_tokens_details;
    for (const Count* count :
         {&usage.prompt_tokens, &usage.completion_tokens, &usage.cost_in_usd_ticks,
          &usage.prompt_cache_hit_tokens, &usage.prompt_cache_miss_tokens, &usage.cached_tokens})
        if (count->unreadable()) return true;
    return (prompt &&
            (prompt->cached_tokens.unreadable() || prompt->cache_write_tokens.unreadable())) ||
           (completion && completion->reasoning_tokens.unreadable());
}

void Totals::record(const TokenUsage& usage) {
    prompt = usage.prompt_tokens.value_or(0);
    cached =
        usage.prompt_tokens_details ? usage.prompt_tokens_details->cached_tokens.value_or(0) : 0;
    completion = usage.completion_tokens.value_or(0);
    reasoning = usage.completion_tokens_details
                    ? usage.completion_tokens_details->reasoning_tokens.value_or(0)
                    : 0;
    // Unlike the counts, which fall back to 0, the cost of an earlier record survives a record
    // that gives none.
    if (usage.cost_in_usd_ticks) cost_ticks = *usage.cost_in_usd_ticks;
}

core::session::Usage Totals::usage() const {
    core::session::Usage usage;
    // Bounded so that the subtraction below cannot wrap: prompt 10 with cached 15 gives 10 read
    // and 0 input.
    usage.cache_read = std::min(prompt, cached);
    usage.input = prompt - usage.cache_read;
    usage.output = core::saturating_add(completion, reasoning);
    usage.reasoning = reasoning;
    // 25,000,000 ticks become 0.0025 dollars.
    if (cost_ticks) usage.cost = static_cast<double>(*cost_ticks) / ticks_per_dollar;
    return usage;
}

void Largest::record(const TokenUsage& usage) {
    const auto& details = usage.prompt_tokens_details;
    raise(prompt, usage.prompt_tokens.value_or(0));
    raise(completion, usage.completion_tokens.value_or(0));
    // A detailed count wins even when it is 0; the top-level one is used only when the details
    // give no value.
    raise(cached, details && details->cached_tokens ? *details->cached_tokens
                                                    : usage.cached_tokens.value_or(0));
    raise(cache_write, details ? details->cache_write_tokens.value_or(0) : 0);
    raise(reasoning, usage.completion_tokens_details
                         ? usage.completion_tokens_details->reasoning_tokens.value_or(0)
                         : 0);
}

core::session::Usage Largest::usage() const {
    core::session::Usage usage;
    usage.cache_read = std::min(prompt, cached);
    // Reads take their share first and writes get at most the rest: prompt 100, cached 80 and
    // cache_write 30 give 80 read, 20 written and 0 input.
    usage.cache_write = std::min(prompt - usage.cache_read, cache_write);
    usage.input = prompt - usage.cache_read - usage.cache_write;
    usage.output = completion;
    usage.reasoning = std::min(completion, reasoning);
    return usage;
}

void Increments::report(std::uint64_t prompt, std::uint64_t hits, std::uint64_t completion,
                        std::uint64_t reasoning) {
    raise(highest_prompt_, prompt);
    raise(highest_hits_, hits);
    raise(highest_completion_, completion);
    raise(highest_reasoning_, reasoning);

    std::uint64_t unreported =
        minus(highest_prompt_, core::saturating_add(reported_input_, reported_cache_read_));
    // Tokens already handed out as input are not moved to cache reads later: after prompt 100 with
    // no hits, a report of 100 with 40 hits finds unreported at 0 and adds nothing. Had the 40
    // hits come at first, the split would be 40 read and 60 input.
    std::uint64_t cache_read = std::min(unreported, minus(highest_hits_, reported_cache_read_));
    std::uint64_t input = std::min(minus(unreported, cache_read),
                                   minus(minus(highest_prompt_, highest_hits_), reported_input_));
    std::uint64_t output = minus(highest_completion_, reported_output_);
    // Reasoning is part of the completion here, so it is capped by it and not added to the output.
    std::uint64_t thought =
        minus(std::min(highest_completion_, highest_reasoning_), reported_reasoning_);

    pending_.input = core::saturating_add(pending_.input, input);
    pending_.cache_read = core::saturating_add(pending_.cache_read, cache_read);
    pending_.output = core::saturating_add(pending_.output, output);
    pending_.reasoning = core::saturating_add(pending_.reasoning, thought);
    // These sums outlive take, which clears only pending_; without them a repeated record would
    // count again.
    reported_input_ = core::saturating_add(reported_input_, input);
    reported_cache_read_ = core::saturating_add(reported_cache_read_, cache_read);
    reported_output_ = core::saturating_add(reported_output_, output);
    reported_reasoning_ = core::saturating_add(reported_reasoning_, thought);
}

void Increments::record(const TokenUsage& usage) {
    std::uint64_t hits = usage.prompt_cache_hit_tokens.value_or(0);
    // Without a prompt count, 30 hits and 70 misses make a prompt of 100.
    std::uint64_t prompt = usage.prompt_tokens.value_or(
        core::saturating_add(hits, usage.prompt_cache_miss_tokens.value_or(0)));
    std::uint64_t reasoning = usage.completion_tokens_details
                                  ? usage.completion_tokens_details->reasoning_tokens.value_or(0)
                                  : 0;
    report(prompt, hits, usage.completion_tokens.value_or(0), reasoning);
}

core::session::Usage Increments::take() {
    return std::exchange(pending_, core::session::Usage{});
}

}  // namespace provider_common::chat
