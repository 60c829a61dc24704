#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fault.hpp"
#include "core/model_info.hpp"
#include "providers/openrouter/openrouter.hpp"

// The models that support tool calls, one entry per reasoning effort they offer.
namespace openrouter {

struct Reasoning {
    std::optional<std::vector<std::string>> supported_efforts;
};

struct TopProvider {
    std::optional<std::uint64_t> context_length;
    std::optional<std::uint64_t> max_completion_tokens;
};

struct Model {
    std::string id;
    std::optional<Reasoning> reasoning;
    std::optional<std::uint64_t> context_length;
    std::optional<TopProvider> top_provider;
};

struct ModelList {
    std::vector<Model> data;
};

std::expected<ModelList, core::json::Fault> read_models(std::string_view text);

// The entries of the listing in the order received; models with a blank id are left out.
std::vector<core::provider::ModelInfo> entries(const ModelList& list);

// One request for the catalogue; there is no cache.
Outcome<std::vector<core::provider::ModelInfo>> list_models(const OpenRouter& provider);

}  // namespace openrouter
