/*
 * Holds what the shared chat engine needs to know about Kimi: the JSON forms that read a streamed
 * chunk and a constant table of rules. The forms nest by value, token details in usage and usage
 * in both choice and chunk, so each must be defined before the one that uses it. The engine
 * reaches the forms through the table's `read_chunk`.
 */
#include "providers/kimi/policy.hpp"

#include "providers/common/chat/forms.hpp"

namespace kimi {

namespace {

namespace chat = provider_common::chat;
namespace json = core::json;

constexpr auto prompt_details_form = json::record<chat::PromptTokensDetails>(
    "struct PromptTokensDetails",
    json::defaulted("cached_tokens", &chat::PromptTokensDetails::cached_tokens,
                    provider_common::count),
    json::defaulted("cache_write_tokens", &chat::PromptTokensDetails::cache_write_tokens,
                    provider_common::count));

// Cached tokens have two places here, directly in the usage and inside `prompt_tokens_details`. A
// count that is left out takes its default instead of failing the chunk.
constexpr auto usage_form = json::record<chat::TokenUsage>(
    "struct TokenUsage",
    json::defaulted("prompt_tokens", &chat::TokenUsage::prompt_tokens, provider_common::count),
    json::defaulted("completion_tokens", &chat::TokenUsage::completion_tokens,
                    provider_common::count),
    json::defaulted("cached_tokens", &chat::TokenUsage::cached_tokens, provider_common::count),
    json::optional("prompt_tokens_details", &chat::TokenUsage::prompt_tokens_details,
                   prompt_details_form),
    json::optional("completion_tokens_details", &chat::TokenUsage::completion_tokens_details,
                   chat::forms::completion_details));

constexpr auto choice_form = json::record<chat::Choice>(
    "struct Choice", json::optional("delta", &chat::Choice::delta, chat::forms::delta),
    json::optional("finish_reason", &chat::Choice::finish_reason, json::text),
    json::optional("usage", &chat::Choice::usage, usage_form));

// `error` is taken as any JSON, so an error of unexpected shape still reaches the error rule
// instead of failing as a malformed chunk.
constexpr auto chunk_form = json::record<chat::Chunk>(
    "struct Chunk", json::optional("model", &chat::Chunk::model, json::text),
    json::optional("choices", &chat::Chunk::choices, json::list(choice_form)),
    json::optional("usage", &chat::Chunk::usage, usage_form),
    json::optional("error", &chat::Chunk::error, json::any));

std::expected<chat::Chunk, core::json::Fault> read_chunk(std::string_view text) {
    return json::read_text(chunk_form, text);
}

// With `Largest`, three chunks that each report 100 prompt tokens count as 100, not 300. With
// `ErrorAlone`, text in the same chunk as an error is not emitted.
constexpr chat::Policy kimi_policy{
    .id = "kimi",
    .name = "Kimi",
    .article = "a",
    .read_chunk = read_chunk,
    .keys = chat::CallKeys::IdMatches,
    .usage = chat::UsageRule::Largest,
    .arguments = chat::ArgumentsRule::AnyJson,
    .error = chat::ErrorRule::ErrorAlone,
    .end_turn_is_stop = false,
    .failures = {},
    .turns = chat::TurnRule::JoinedWithPartial,
    .thinking_from = std::nullopt,
    .max_tokens = false,
    .session_header = std::nullopt,
    .request_id_header = "msh-request-id",
    .strict_tools = true,
    .cache_key = true,
    .call_failure_stops = false,
    // Kimi's own ids read "functions.{name}:{index}", with names of up to 64 bytes.
    .call_ids = {".:", 96},
};

}  // namespace

// The table is a compile-time constant with static storage, so the reference stays valid for the
// whole run.
const chat::Policy& policy() {
    return kimi_policy;
}

}  // namespace kimi
