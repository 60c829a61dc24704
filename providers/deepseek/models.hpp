#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model_info.hpp"
#include "providers/deepseek/deepseek.hpp"

namespace deepseek {

struct Effort {
    std::vector<std::string> supported_levels;  // empty when absent
};

struct Model {
    std::string id;
    std::optional<Effort> effort;
    std::optional<std::uint64_t> context_window;
    std::optional<std::uint64_t> max_output_tokens;
};

// The body of GET `models`.
struct ModelList {
    std::vector<Model> data;
};

// One row per supported reasoning level of each model ("default" when it lists none), with its
// context window and output-token limit.
Outcome<std::vector<core::provider::ModelInfo>> list_models(const DeepSeek& provider);

}  // namespace deepseek
