#pragma once

#include <string>
#include <string_view>

#include "core/provider_error.hpp"

namespace provider_common::arguments {

// Appends a streamed piece of a tool call's arguments, keeping at most one byte more than
// `core::provider::answer_limit` (the agent fails an answer whose call passes the limit) and
// growing the text by doubling only up to that. False once the arguments have passed the limit:
// the decoder then ends the answer with `oversized`, reading no more of it.
bool append(std::string& arguments, std::string_view piece);

// "{label} tool call arguments exceed the limit of 64 MiB".
core::provider::ModelProviderError oversized(std::string_view label);

}  // namespace provider_common::arguments
