#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "providers/claude/src/config.hpp"

// The models and effort variants Claude Code offers, from the catalogue of its initialize
// answer, with context windows learnt from short-lived children.
namespace claude::models {

using core::provider::ModelInfo;
using process::Result;

// One entry per model and variant, without context windows.
Result<std::vector<ModelInfo>> list(const nlohmann::json& response);
// Fills in the context windows, probing each distinct resolved model once, four at a time.
Result<void> measure(const config::Config& config, const nlohmann::json& response,
                     std::vector<ModelInfo>& models);
// The context window a child reports for the model; none when it cannot tell.
std::optional<std::uint64_t> context_window(const config::Config& config, std::string_view name);

Result<void> validate(const ModelInfo& model);
Result<void> validate_catalog(const ModelInfo& model, const nlohmann::json& response);

}  // namespace claude::models
