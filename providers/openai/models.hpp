#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fault.hpp"
#include "core/model_info.hpp"

// The model catalogue of the ChatGPT back end, as its `models` endpoint describes it.
namespace openai {

// The variant that requests no particular reasoning effort.
inline constexpr std::string_view default_variant = "default";

struct ModelMessages {
    std::optional<std::string> instructions_template;
};

struct ReasoningLevel {
    std::string effort;
};

struct ServiceTier {
    std::string id;
};

// One catalogue entry.
struct Model {
    std::string slug;
    std::optional<std::string> base_instructions;
    std::optional<ModelMessages> model_messages;
    std::vector<ReasoningLevel> supported_reasoning_levels;
    std::optional<std::string> visibility;
    std::optional<std::int32_t> priority;  // lowest first
    std::optional<std::uint64_t> context_window;
    bool supports_parallel_tool_calls = false;
    std::vector<ServiceTier> service_tiers;
    std::vector<std::string> additional_speed_tiers;

    // Offers a faster tier: the service tier "priority" or the speed tier "fast".
    bool fast_mode() const;
    // Shown in listings: no visibility, or exactly "list".
    bool listed() const;
    // "default", or exactly one of the reasoning efforts.
    bool supports_variant(std::string_view variant) const;
    // The base instructions, else the template of the model messages.
    const std::string* instructions() const;
};

struct ModelsResponse {
    std::vector<Model> models;
};

std::expected<ModelsResponse, core::json::Fault> read_models(std::string_view text);

// By priority (absent counts as the largest), then by slug byte for byte.
void sort_models(std::vector<Model>& models);

// One entry per listed model and reasoning effort ("default" for a model without any).
std::vector<core::provider::ModelInfo> model_infos(const std::vector<Model>& models);

// The first model whose slug is exactly `slug`.
const Model* find_model(const std::vector<Model>& models, std::string_view slug);

}  // namespace openai
