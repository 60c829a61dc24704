#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"
#include "providers/common/count.hpp"

// The records that one chunk of a streamed chat completion is read into. Every key is optional
// and null counts as absent; unknown keys are skipped, repeated keys and wrong kinds fail, but a
// token count of the wrong kind is only marked unreadable. Each service reads only the keys it
// defines (see forms.hpp); the others stay absent.
namespace provider_common::chat {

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
    std::optional<std::string> reasoning_content;
    std::optional<std::string> reasoning;  // where a service sends reasoning under this key too
    std::optional<std::vector<ToolCallDelta>> tool_calls;
};

struct PromptTokensDetails {
    provider_common::Count cached_tokens;
    provider_common::Count cache_write_tokens;
};

struct CompletionTokensDetails {
    provider_common::Count reasoning_tokens;
};

struct TokenUsage {
    provider_common::Count prompt_tokens;
    provider_common::Count completion_tokens;
    std::optional<PromptTokensDetails> prompt_tokens_details;
    std::optional<CompletionTokensDetails> completion_tokens_details;
    provider_common::Count cost_in_usd_ticks;  // 1e10 ticks make one US dollar
    provider_common::Count prompt_cache_hit_tokens;
    provider_common::Count prompt_cache_miss_tokens;
    provider_common::Count cached_tokens;  // beside the details, where a service puts it
};

struct Choice {
    std::optional<Delta> delta;
    std::optional<std::string> finish_reason;
    std::optional<TokenUsage> usage;  // where a service reports usage inside the choice
};

struct Chunk {
    std::optional<std::string> model;
    std::optional<std::vector<Choice>> choices;
    std::optional<TokenUsage> usage;
    std::optional<nlohmann::json> error;
    std::optional<nlohmann::json> code;  // accompanies `error`, only to classify it
};

// Reads the data text of one stream event as the service's chunk.
using ChunkReader = std::expected<Chunk, core::json::Fault> (*)(std::string_view text);

// The message of an error value: its member "error" (or the value), then that one's member
// "message" (or itself), when it is a string.
std::optional<std::string> error_message(const nlohmann::json& value);

}  // namespace provider_common::chat
