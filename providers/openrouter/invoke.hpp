#pragma once

#include <string>

#include "core/iterator.hpp"
#include "core/model_info.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"
#include "providers/openrouter/openrouter.hpp"

namespace openrouter {

// The events of one model call: the Invocation event, then, once pulled past it, the decoded
// answer or one failure Completion. `body` is the request body's text or why there is none; the
// request watches `cancelled` while it waits for the network.
core::IteratorPtr<core::session::Event> invocation(OpenRouter provider,
                                                   core::provider::ModelInfo model,
                                                   Outcome<std::string> body,
                                                   core::provider::CancellationCheck cancelled);

}  // namespace openrouter
