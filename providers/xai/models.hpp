#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model_info.hpp"
#include "providers/xai/xai.hpp"

namespace xai {

struct Capabilities {
    std::optional<std::vector<std::string>> reasoning_effort;
};

struct Model {
    std::string id;
    std::optional<Capabilities> capabilities;
};

// The body of GET `language-models`.
struct ModelList {
    std::vector<Model> models;
};

struct ContextLength {
    std::string id;
    std::optional<std::uint64_t> context_length;
};

// The body of GET `models`.
struct ContextLengths {
    std::vector<ContextLength> data;
};

// One row per reasoning effort of each language model ("default" when it lists none), without
// the multi-agent models; context windows come from the model list when it can be read.
Outcome<std::vector<core::provider::ModelInfo>> list_models(const Xai& provider);

}  // namespace xai
