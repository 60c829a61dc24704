#pragma once

#include "core/iterator.hpp"
#include "core/model_info.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"
#include "providers/ollama/ollama.hpp"
#include "providers/ollama/request.hpp"

namespace ollama {

// The events of one model call: the Invocation event, then, once pulled past it, the decoded
// answer of `api/chat` or one failure Completion. `body` is the request body or why there is
// none; the request watches `cancelled` while it waits for the network.
core::IteratorPtr<core::session::Event> invocation(const Ollama& provider,
                                                   const core::provider::ModelInfo& model,
                                                   Outcome<request::Body> body,
                                                   core::provider::CancellationCheck cancelled);

}  // namespace ollama
