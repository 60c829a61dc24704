/*
 * Describes LM Studio to the shared chat-completions engine: how to read a streamed chunk, how to
 * map variants to efforts, and which rule to take where servers differ. The forms nest from
 * `usage_form` and `delta_form` up to `chunk_form`, and `read_chunk` wraps the last for the policy
 * to carry. Requests and streams both get the result through `policy()`, so they follow the same
 * rules.
 */
#include "providers/lmstudio/policy.hpp"

#include <array>

#include "providers/common/chat/forms.hpp"

namespace lmstudio {

namespace {

namespace chat = provider_common::chat;
namespace json = core::json;

// A missing count leaves the field's default, while missing details stay an empty optional.
constexpr auto usage_form = json::record<chat::TokenUsage>(
    "struct TokenUsage",
    json::defaulted("prompt_tokens", &chat::TokenUsage::prompt_tokens, provider_common::count),
    json::defaulted("completion_tokens", &chat::TokenUsage::completion_tokens,
                    provider_common::count),
    json::optional("prompt_tokens_details", &chat::TokenUsage::prompt_tokens_details,
                   chat::forms::prompt_details),
    json::optional("completion_tokens_details", &chat::TokenUsage::completion_tokens_details,
                   chat::forms::completion_details));

constexpr auto delta_form = json::record<chat::Delta>(
    "struct Delta", json::optional("content", &chat::Delta::content, json::text),
    json::optional("reasoning_content", &chat::Delta::reasoning_content, json::text),
    json::optional("reasoning", &chat::Delta::reasoning, json::text),
    json::optional("tool_calls", &chat::Delta::tool_calls, json::list(chat::forms::tool_call)));

constexpr auto choice_form = json::record<chat::Choice>(
    "struct Choice", json::optional("delta", &chat::Choice::delta, delta_form),
    json::optional("finish_reason", &chat::Choice::finish_reason, json::text));

// Every member may be missing, as a chunk can carry text without `usage`, or a finish reason and
// `usage` without `model`.
constexpr auto chunk_form = json::record<chat::Chunk>(
    "struct Chunk", json::optional("model", &chat::Chunk::model, json::text),
    json::optional("choices", &chat::Chunk::choices, json::list(choice_form)),
    json::optional("usage", &chat::Chunk::usage, usage_form),
    json::optional("error", &chat::Chunk::error, json::any));

std::expected<chat::Chunk, core::json::Fault> read_chunk(std::string_view text) {
    return json::read_text(chunk_form, text);
}

constexpr std::array<chat::Effort, 2> efforts = {{{"on", "medium"}, {"off", "none"}}};

// C++ wants designated initializers in declaration order, so a new entry must go where `Policy`
// declares it.
constexpr chat::Policy lmstudio_policy{
    .id = "lmstudio",
    .name = "LM Studio",
    .article = "an",
    .read_chunk = read_chunk,
    .keys = chat::CallKeys::IndexJoins,
    .usage = chat::UsageRule::Latest,
    .arguments = chat::ArgumentsRule::AnyJson,
    .error = chat::ErrorRule::ErrorAlone,
    .end_turn_is_stop = false,
    .failures = {},
    .turns = chat::TurnRule::PerAnswer,
    .thinking_from = "lmstudio",
    .max_tokens = true,
    .session_header = std::nullopt,
    .request_id_header = "",
    .strict_tools = false,
    .cache_key = false,
    .call_failure_stops = false,
    .gif = false,
    .file_refuser = "LM Studio",
    .efforts = efforts,
    .inner_error_text = true,
};

}  // namespace

// The reference is to a constant and stays valid for the whole run.
const chat::Policy& policy() {
    return lmstudio_policy;
}

}  // namespace lmstudio
