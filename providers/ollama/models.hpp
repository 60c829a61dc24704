#pragma once

#include <vector>

#include "core/model_info.hpp"
#include "providers/ollama/ollama.hpp"

namespace ollama::models {

// The installed models of the server, one row per model and variant, in the server's order:
// one `api/show` per model for its capabilities, thinking values and context size, and at most
// one `api/ps` for the context of loaded models whose parameters name none.
Outcome<std::vector<core::provider::ModelInfo>> list(const Ollama& provider);

}  // namespace ollama::models
