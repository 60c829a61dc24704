#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include "core/iterator.hpp"
#include "core/model_info.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/anthropic/model.hpp"

namespace anthropic {

// Sets "max_tokens", the variant's effort or thinking and fast mode on the body; true when the
// request must also carry the fast-mode beta header.
std::expected<bool, ModelProviderError> apply_model(nlohmann::json& body, const Model& details,
                                                    const core::provider::ModelInfo& model);

// The events of one model call: the Invocation event, then, once pulled past it, the decoded
// answer or one failure completion. `body` is the request body or why it could not be built.
core::IteratorPtr<core::session::Event> invocation(Anthropic provider,
                                                   core::provider::ModelInfo model,
                                                   std::expected<Body, ModelProviderError> body,
                                                   core::provider::CancellationCheck cancelled);

}  // namespace anthropic
