#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model_info.hpp"
#include "providers/lmstudio/lmstudio.hpp"

namespace lmstudio::models {

struct InstanceConfig {
    std::optional<std::uint64_t> context_length;
};

struct Instance {
    std::optional<InstanceConfig> config;
};

struct Reasoning {
    std::vector<std::string> allowed_options;
};

struct Capabilities {
    std::optional<Reasoning> reasoning;
};

struct Model {
    std::string type;
    std::string key;
    std::vector<Instance> loaded_instances;
    std::optional<Capabilities> capabilities;
};

// The answer of `api/v1/models`.
struct Models {
    std::vector<Model> models;
};

struct LegacyModel {
    std::string id;
    std::string type;
    std::optional<std::uint64_t> loaded_context_length;
};

// The answer of `api/v0/models`, which older servers give instead.
struct LegacyModels {
    std::vector<LegacyModel> data;
};

// The language models ("llm" or "vlm") of the server, one row per reasoning option (else one
// "default" row), in the server's order; `api/v0/models` is asked only when `api/v1/models` is
// answered with 404.
Outcome<std::vector<core::provider::ModelInfo>> list(const LmStudio& provider);

}  // namespace lmstudio::models
