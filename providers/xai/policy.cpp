/*
 * Describes xAI to the shared chat engine: forms that read a stream chunk, and one constant policy
 * that carries the reader together with the rules and header names. Callers get a reference to
 * that constant, which stays valid for the whole run.
 */
#include "providers/xai/policy.hpp"

#include "providers/common/chat/forms.hpp"

namespace xai {

namespace {

namespace chat = provider_common::chat;
namespace json = core::json;

// Counts are declared with a default and the detail records as optional, so a usage record may
// lack any of them.
constexpr auto usage_form = json::record<chat::TokenUsage>(
    "struct TokenUsage",
    json::defaulted("prompt_tokens", &chat::TokenUsage::prompt_tokens, provider_common::count),
    json::defaulted("completion_tokens", &chat::TokenUsage::completion_tokens,
                    provider_common::count),
    json::optional("prompt_tokens_details", &chat::TokenUsage::prompt_tokens_details,
                   chat::forms::prompt_details),
    json::optional("completion_tokens_details", &chat::TokenUsage::completion_tokens_details,
                   chat::forms::completion_details),
    json::defaulted("cost_in_usd_ticks", &chat::TokenUsage::cost_in_usd_ticks,
                    provider_common::count));

// No member is required, so an object holding just `code` and `error` is read by the same form as
// an ordinary chunk. Those two accept any JSON value, which leaves their interpretation to the
// policy's error rule.
constexpr auto chunk_form = json::record<chat::Chunk>(
    "struct Chunk", json::optional("model", &chat::Chunk::model, json::text),
    json::optional("choices", &chat::Chunk::choices, json::list(chat::forms::choice)),
    json::optional("usage", &chat::Chunk::usage, usage_form),
    json::optional("error", &chat::Chunk::error, json::any),
    json::optional("code", &chat::Chunk::code, json::any));

// A plain function, so the policy can hold the reader without naming the form's type.
std::expected<chat::Chunk, core::json::Fault> read_chunk(std::string_view text) {
    return json::read_text(chunk_form, text);
}

// Designated initializers must follow the order in which Policy declares its members, so a new
// entry cannot go just anywhere.
constexpr chat::Policy xai_policy{
    .id = "xai",
    .name = "xAI",
    .article = "an",
    .read_chunk = read_chunk,
    .keys = chat::CallKeys::NewIdSplits,
    .usage = chat::UsageRule::Snapshots,
    .arguments = chat::ArgumentsRule::JsonObject,
    .error = chat::ErrorRule::CodeAndError,
    .end_turn_is_stop = true,
    .failures = {},
    .turns = chat::TurnRule::PerAnswer,
    .thinking_from = std::nullopt,
    .max_tokens = false,
    .session_header = "x-grok-conv-id",
    .request_id_header = "x-request-id",
};

}  // namespace

const chat::Policy& policy() {
    return xai_policy;
}

}  // namespace xai
