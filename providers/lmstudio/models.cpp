/*
 * Fetches the server's model list and flattens it into rows of name, variant and context length.
 * `list` sends the request, reads the body through one of two top-level record forms, and passes
 * the records to `current` or, for an older server, to `legacy`. Both filter by type and trimmed
 * name, then build their rows through `row`. The nested forms come first because the larger ones
 * take them as arguments.
 */
#include "providers/lmstudio/models.hpp"

#include <algorithm>
#include <utility>

#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/lmstudio/http.hpp"

namespace lmstudio::models {

namespace {

namespace json = core::json;

// Null counts as absent only where the server leaves a setting out; anywhere else it is a fault.
constexpr auto config_form = json::record<InstanceConfig>(
    "struct InstanceConfig",
    json::optional("context_length", &InstanceConfig::context_length, json::u64));

constexpr auto instance_form = json::record<Instance>(
    "struct Instance", json::optional("config", &Instance::config, config_form));

constexpr auto reasoning_form = json::record<Reasoning>(
    "struct Reasoning",
    json::defaulted("allowed_options", &Reasoning::allowed_options, json::list(json::text)));

constexpr auto capabilities_form = json::record<Capabilities>(
    "struct Capabilities", json::optional("reasoning", &Capabilities::reasoning, reasoning_form));

// Without `type` or `key` a model faults the whole answer instead of losing just its row.
// `loaded_instances` may be missing, which leaves it empty, but null there is a fault.
constexpr auto model_form = json::record<Model>(
    "struct Model", json::required("type", &Model::type, json::text),
    json::required("key", &Model::key, json::text),
    json::defaulted("loaded_instances", &Model::loaded_instances, json::list(instance_form)),
    json::optional("capabilities", &Model::capabilities, capabilities_form));

constexpr auto models_form = json::record<Models>(
    "struct Models", json::defaulted("models", &Models::models, json::list(model_form)));

constexpr auto legacy_model_form = json::record<LegacyModel>(
    "struct LegacyModel", json::required("id", &LegacyModel::id, json::text),
    json::required("type", &LegacyModel::type, json::text),
    json::optional("loaded_context_length", &LegacyModel::loaded_context_length, json::u64));

constexpr auto legacy_models_form = json::record<LegacyModels>(
    "struct LegacyModels",
    json::defaulted("data", &LegacyModels::data, json::list(legacy_model_form)));

// Compares exactly, so "LLM" is no language model.
bool language_model(const std::string& type) {
    return type == "llm" || type == "vlm";
}

core::provider::ModelInfo row(std::string name, std::string variant,
                              std::optional<std::uint64_t> window) {
    return {std::move(name), std::move(variant), window, std::nullopt, false, false};
}

// The smallest context length that a loaded copy reports.
std::optional<std::uint64_t> window(const Model& model) {
    // Stays empty until a copy reports a length, so no report means an unknown window, not zero.
    // Copies of 8192 and 4096 set it to 8192, then to 4096.
    std::optional<std::uint64_t> smallest;
    for (const Instance& instance : model.loaded_instances) {
        if (!instance.config || !instance.config->context_length) continue;
        std::uint64_t length = *instance.config->context_length;
        smallest = smallest ? std::min(*smallest, length) : length;
    }
    return smallest;
}

std::vector<std::string> variants(const Model& model) {
    std::vector<std::string> kept;
    if (model.capabilities && model.capabilities->reasoning)
        for (const std::string& option : model.capabilities->reasoning->allowed_options)
            if (!core::text::is_blank(option)) kept.push_back(option);
    // `current` makes a row per variant, so an empty list would drop the model; one whose options
    // are all blank still gets "default".
    if (kept.empty()) kept.emplace_back("default");
    return kept;
}

std::vector<core::provider::ModelInfo> current(const Models& answer) {
    std::vector<core::provider::ModelInfo> rows;
    for (const Model& model : answer.models) {
        std::string name(core::text::trim(model.key));
        if (!language_model(model.type) || name.empty()) continue;
        auto context = window(model);
        for (std::string& variant : variants(model))
            rows.push_back(row(name, std::move(variant), context));
    }
    return rows;
}

std::vector<core::provider::ModelInfo> legacy(const LegacyModels& answer) {
    std::vector<core::provider::ModelInfo> rows;
    for (const LegacyModel& model : answer.data) {
        std::string name(core::text::trim(model.id));
        if (!language_model(model.type) || name.empty()) continue;
        // These records hold no reasoning options, hence the single "default" row.
        rows.push_back(row(std::move(name), "default", model.loaded_context_length));
    }
    return rows;
}

// An error of another kind than `Api` gives false, so it cannot start the fallback.
bool not_found(const ModelProviderError& error) {
    const auto* api = std::get_if<ModelProviderError::Api>(&error.kind);
    return api != nullptr && api->status == 404;
}

}  // namespace

Outcome<std::vector<core::provider::ModelInfo>> list(const LmStudio& provider) {
    auto response = http::send(provider.client(), provider.request("GET", "api/v1/models"));
    if (!response) {
        // A 401 or 500 does not say that the endpoint is missing, so it goes to the caller and the
        // older list is not asked.
        if (!not_found(response.error())) return std::unexpected(std::move(response).error());
        // A failure of this second request is what the caller sees; the first 404 is dropped.
        auto older = TRY(http::send(provider.client(), provider.request("GET", "api/v0/models")));
        return legacy(TRY(http::json(std::move(older), legacy_models_form)));
    }
    return current(TRY(http::json(std::move(*response), models_form)));
}

}  // namespace lmstudio::models
