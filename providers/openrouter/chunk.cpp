/*
 * Reads one streamed chunk of a chat completion and converts its token counts into the session's
 * usage. read_chunk applies chunk_form, built from the smaller forms above it, and nearly all
 * members are optional because a chunk carries just a piece of the answer. TokenUsage keeps the
 * counts as received; unreadable tells whether one of them could not be read, and usage makes them
 * consistent.
 */
#include "providers/openrouter/chunk.hpp"

#include <algorithm>

#include "core/json/any.hpp"
#include "core/json/read.hpp"

namespace openrouter {

namespace {

namespace json = core::json;

constexpr auto function_form = json::record<FunctionDelta>(
    "struct FunctionDelta", json::optional("name", &FunctionDelta::name, json::text),
    json::optional("arguments", &FunctionDelta::arguments, json::text));

// A tool call may be spread over several chunks, so id, name and arguments can each be absent from
// a given piece.
constexpr auto tool_call_form = json::record<ToolCallDelta>(
    "struct ToolCallDelta", json::optional("index", &ToolCallDelta::index, json::u64),
    json::optional("id", &ToolCallDelta::id, json::text),
    json::optional("function", &ToolCallDelta::function, function_form));

// reasoning_details accepts any JSON elements, so their shape is not checked at this point.
constexpr auto delta_form = json::record<Delta>(
    "struct Delta", json::optional("content", &Delta::content, json::text),
    json::optional("refusal", &Delta::refusal, json::text),
    json::optional("reasoning", &Delta::reasoning, json::text),
    json::optional("reasoning_details", &Delta::reasoning_details, json::list(json::any)),
    json::optional("tool_calls", &Delta::tool_calls, json::list(tool_call_form)));

constexpr auto choice_form = json::record<Choice>(
    "struct Choice", json::optional("delta", &Choice::delta, delta_form),
    json::optional("finish_reason", &Choice::finish_reason, json::text),
    json::optional("native_finish_reason", &Choice::native_finish_reason, json::text));

constexpr auto prompt_details_form = json::record<PromptTokensDetails>(
    "struct PromptTokensDetails",
    json::defaulted("cached_tokens", &PromptTokensDetails::cached_tokens, provider_common::count),
    json::defaulted("cache_write_tokens", &PromptTokensDetails::cache_write_tokens,
                    provider_common::count));

constexpr auto completion_details_form = json::record<CompletionTokensDetails>(
    "struct CompletionTokensDetails",
    json::defaulted("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens,
                    provider_common::count));

constexpr auto cost_details_form = json::record<CostDetails>(
    "struct CostDetails",
    json::optional("upstream_inference_cost", &CostDetails::upstream_inference_cost, json::f64));

// Token counts use provider_common::count, whose state unreadable() asks about later. The costs
// are plain optional numbers, so a missing cost stays distinct from a cost of zero.
constexpr auto usage_form = json::record<TokenUsage>(
    "struct TokenUsage",
    json::defaulted("prompt_tokens", &TokenUsage::prompt_tokens, provider_common::count),
    json::defaulted("completion_tokens", &TokenUsage::completion_tokens, provider_common::count),
    json::optional("prompt_tokens_details", &TokenUsage::prompt_tokens_details,
                   prompt_details_form),
    json::optional("completion_tokens_details", &TokenUsage::completion_tokens_details,
                   completion_details_form),
    json::optional("cost", &TokenUsage::cost, json::f64),
    json::optional("is_byok", &TokenUsage::is_byok, json::flag),
    json::optional("cost_details", &TokenUsage::cost_details, cost_details_form));

constexpr auto chunk_form =
    json::record<Chunk>("struct Chunk", json::optional("id", &Chunk::id, json::text),
                        json::optional("model", &Chunk::model, json::text),
                        json::optional("choices", &Chunk::choices, json::list(choice_form)),
                        json::optional("error", &Chunk::error, json::any),
                        json::optional("usage", &Chunk::usage, usage_form));

}  // namespace

// One bad count is enough. A details object that is absent does not count as unreadable.
bool TokenUsage::unreadable() const {
    const auto& prompt = prompt_tokens_details;
    const auto& completion = completion_tokens_details;
    return prompt_tokens.unreadable() || completion_tokens.unreadable() ||
           (prompt &&
            (prompt->cached_tokens.unreadable() || prompt->cache_write_tokens.unreadable())) ||
           (completion && completion->reasoning_tokens.unreadable());
}

// Splits the prompt into three parts that add up to it. With prompt 1000, cached 800 and cache
// writes 300, read is 800, written is held to 200 and input is 0. Counts without a value are taken
// as 0.
core::session::Usage TokenUsage::usage() const {
    std::uint64_t prompt = prompt_tokens.value_or(0);
    std::uint64_t completion = completion_tokens.value_or(0);
    std::uint64_t read = 0, written = 0, reasoning = 0;
    if (prompt_tokens_details) {
        // Each count is capped by what is left of the prompt. Without the caps, the unsigned
        // subtraction for usage.input could wrap round to a huge number.
        read = std::min(prompt_tokens_details->cached_tokens.value_or(0), prompt);
        written = std::min(prompt_tokens_details->cache_write_tokens.value_or(0), prompt - read);
    }
    // Reasoning is a share of the completion, so it is capped by it and not taken off
    // usage.output: completion 500 with reasoning 120 reports output 500.
    if (completion_tokens_details)
        reasoning = std::min(completion_tokens_details->reasoning_tokens.value_or(0), completion);

    std::optional<double> upstream;
    // The upstream cost counts only when is_byok is present and true; otherwise it is ignored even
    // if sent.
    if (is_byok.value_or(false) && cost_details) upstream = cost_details->upstream_inference_cost;
    std::optional<double> total = cost;
    // With both costs they are added: 0.01 and 0.05 give 0.06. With one, that one is the total,
    // and with neither the cost stays empty, not zero.
    if (total && upstream)
        *total += *upstream;
    else if (!total)
        total = upstream;

    core::session::Usage usage;
    usage.input = prompt - read - written;
    usage.output = completion;
    usage.cache_read = read;
    usage.cache_write = written;
    usage.reasoning = reasoning;
    usage.cost = total;
    return usage;
}

std::expected<Chunk, core::json::Fault> read_chunk(std::string_view text) {
    return json::read_text(chunk_form, text);
}

}  // namespace openrouter
