#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"
#include "core/session.hpp"
#include "providers/common/count.hpp"

// The records that one chunk of a streamed chat completion is read into. Every key is optional
// and null counts as absent; unknown keys are skipped, repeated keys and wrong kinds fail.
namespace openrouter {

struct FunctionDelta {
    std::optional<std::string> name;
    std::optional<std::string> arguments;  // the next piece of the arguments' JSON text
};

struct ToolCallDelta {
    std::optional<std::uint64_t> index;
    std::optional<std::string> id;
    std::optional<FunctionDelta> function;
};

struct Delta {
    std::optional<std::string> content;
    std::optional<std::string> refusal;
    std::optional<std::string> reasoning;
    std::optional<std::vector<nlohmann::json>> reasoning_details;
    std::optional<std::vector<ToolCallDelta>> tool_calls;
};

struct Choice {
    std::optional<Delta> delta;
    std::optional<std::string> finish_reason;
    std::optional<std::string> native_finish_reason;
};

struct PromptTokensDetails {
    provider_common::Count cached_tokens;
    provider_common::Count cache_write_tokens;
};

struct CompletionTokensDetails {
    provider_common::Count reasoning_tokens;
};

struct CostDetails {
    std::optional<double> upstream_inference_cost;
};

struct TokenUsage {
    provider_common::Count prompt_tokens;
    provider_common::Count completion_tokens;
    std::optional<PromptTokensDetails> prompt_tokens_details;
    std::optional<CompletionTokensDetails> completion_tokens_details;
    std::optional<double> cost;
    std::optional<bool> is_byok;
    std::optional<CostDetails> cost_details;

    // The counts with the cached tokens taken out of the input, and the cost including the
    // upstream cost of a request made with the user's own provider key.
    core::session::Usage usage() const;
    // Whether a count could not be read; `usage` counts it as absent.
    bool unreadable() const;
};

struct Chunk {
    std::optional<std::string> id;
    std::optional<std::string> model;
    std::optional<std::vector<Choice>> choices;
    std::optional<nlohmann::json> error;
    std::optional<TokenUsage> usage;
};

// The data text of one stream event.
std::expected<Chunk, core::json::Fault> read_chunk(std::string_view text);

}  // namespace openrouter
