/*
 * Holds what the shared chat code needs to know about DeepSeek: how to read a stream chunk and
 * which rules to apply to it. The forms map the JSON fields onto the shared structs, read_chunk
 * applies them, and the policy table ties that reader to the rule choices. Everything is constant,
 * so there is no state to set up or guard.
 */
#include "providers/deepseek/policy.hpp"

#include <array>

#include "providers/common/chat/forms.hpp"

namespace deepseek {

namespace {

namespace chat = provider_common::chat;
namespace json = core::json;

// Counts left out of the record take their default value, so a partial usage record still reads.
constexpr auto usage_form = json::record<chat::TokenUsage>(
    "struct TokenUsage",
    json::defaulted("prompt_tokens", &chat::TokenUsage::prompt_tokens, provider_common::count),
    json::defaulted("completion_tokens", &chat::TokenUsage::completion_tokens,
                    provider_common::count),
    json::defaulted("prompt_cache_hit_tokens", &chat::TokenUsage::prompt_cache_hit_tokens,
                    provider_common::count),
    json::defaulted("prompt_cache_miss_tokens", &chat::TokenUsage::prompt_cache_miss_tokens,
                    provider_common::count),
    json::optional("completion_tokens_details", &chat::TokenUsage::completion_tokens_details,
                   chat::forms::completion_details));

// No field is required: a chunk that carries only usage, or only an error, is read as well as one
// with choices.
constexpr auto chunk_form = json::record<chat::Chunk>(
    "struct Chunk", json::optional("model", &chat::Chunk::model, json::text),
    json::optional("choices", &chat::Chunk::choices, json::list(chat::forms::choice)),
    json::optional("usage", &chat::Chunk::usage, usage_form),
    json::optional("error", &chat::Chunk::error, json::any));

// Wraps the form in a plain function so that the policy can hold it as its reader.
std::expected<chat::Chunk, core::json::Fault> read_chunk(std::string_view text) {
    return json::read_text(chunk_form, text);
}

constexpr std::array<chat::FinishFailure, 2> failures = {{
    {"aborted", "was aborted", false},
    {"insufficient_system_resource", "was interrupted by insufficient system resources", true},
}};

// Designated initializers must follow the order in which the struct declares its fields, so keep
// that order when adding one.
constexpr chat::Policy deepseek_policy{
    .id = "deepseek",
    .name = "DeepSeek",
    .article = "a",
    .read_chunk = read_chunk,
    .keys = chat::CallKeys::IndexJoins,
    .usage = chat::UsageRule::Increments,
    .arguments = chat::ArgumentsRule::AnyJson,
    .error = chat::ErrorRule::ErrorAlone,
    .end_turn_is_stop = false,
    .failures = failures,
    .turns = chat::TurnRule::JoinedWithPrefix,
    .thinking_from = "deepseek",
    .max_tokens = true,
    .session_header = std::nullopt,
    .request_id_header = "x-request-id",
};

}  // namespace

// The reference is to a constant with static storage, so it stays valid for the whole run.
const chat::Policy& policy() {
    return deepseek_policy;
}

}  // namespace deepseek
