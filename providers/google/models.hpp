#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "core/model_info.hpp"
#include "providers/google/google.hpp"

namespace google {

// One model as the API lists or describes it.
struct Model {
    std::string name;
    std::vector<std::string> supported_generation_methods;
    bool thinking = false;
    std::optional<std::uint64_t> input_token_limit;
    std::optional<std::uint64_t> output_token_limit;
};

// One page of GET `models`.
struct ModelList {
    std::vector<Model> models;
    std::optional<std::string> next_page_token;
};

// The rows of one listed model: one per variant ("low"/"high" for a thinking "pro" model of
// Gemini 3 or later, "low"/"medium"/"high" for its other thinking models, else "default"); none
// for a model that cannot generate content or has no name.
std::vector<core::provider::ModelInfo> rows(const Model& model);

// Every page of the listing, asked 1000 models at a time; each model taken also enters the
// thinking cache.
Outcome<std::vector<core::provider::ModelInfo>> list_models(const Google& provider);

// GET `models/{model}`, parsed.
Outcome<Model> describe(const Google& provider, std::string_view model);

}  // namespace google
