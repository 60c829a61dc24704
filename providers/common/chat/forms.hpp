#pragma once

// The reading forms of the chunk records that every chat-completions service shares; each
// service declares its own usage and chunk forms around them.

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "providers/common/chat/chunk.hpp"

namespace provider_common::chat::forms {

namespace json = core::json;

inline constexpr auto function = json::record<FunctionDelta>(
    "struct FunctionDelta", json::optional("name", &FunctionDelta::name, json::text),
    json::optional("arguments", &FunctionDelta::arguments, json::text));

inline constexpr auto tool_call = json::record<ToolCallDelta>(
    "struct ToolCallDelta", json::optional("index", &ToolCallDelta::index, json::u64),
    json::optional("id", &ToolCallDelta::id, json::text),
    json::optional("function", &ToolCallDelta::function, function));

inline constexpr auto delta =
    json::record<Delta>("struct Delta", json::optional("content", &Delta::content, json::text),
                        json::optional("reasoning_content", &Delta::reasoning_content, json::text),
                        json::optional("tool_calls", &Delta::tool_calls, json::list(tool_call)));

inline constexpr auto choice =
    json::record<Choice>("struct Choice", json::optional("delta", &Choice::delta, delta),
                         json::optional("finish_reason", &Choice::finish_reason, json::text));

inline constexpr auto prompt_details = json::record<PromptTokensDetails>(
    "struct PromptTokensDetails",
    json::defaulted("cached_tokens", &PromptTokensDetails::cached_tokens, provider_common::count));

inline constexpr auto completion_details = json::record<CompletionTokensDetails>(
    "struct CompletionTokensDetails",
    json::defaulted("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens,
                    provider_common::count));

}  // namespace provider_common::chat::forms
