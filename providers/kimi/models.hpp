#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model_info.hpp"
#include "providers/kimi/kimi.hpp"

namespace kimi {

struct Model {
    std::string id;
    std::optional<std::uint64_t> context_length;
};

// The body of GET `models`.
struct ModelList {
    std::vector<Model> data;
};

// One "default" row per model with a non-blank id (trimmed), with its context window.
Outcome<std::vector<core::provider::ModelInfo>> list_models(const Kimi& provider);

}  // namespace kimi
