#include "providers/openai/models.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/json/read.hpp"
#include "core/text.hpp"

namespace openai {

namespace {

namespace json = core::json;

json::Read<std::int32_t> read_i32(const json::Node& node, const json::Reader& reader) {
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    if (node.kind == json::Node::Kind::Unsigned) {
        if (node.unsigned_value <= static_cast<std::uint64_t>(max))
            return static_cast<std::int32_t>(node.unsigned_value);
        return std::unexpected(reader.invalid_value(node, "i32"));
    }
    if (node.kind == json::Node::Kind::Signed) {
        if (node.signed_value >= min) return static_cast<std::int32_t>(node.signed_value);
        return std::unexpected(reader.invalid_value(node, "i32"));
    }
    return std::unexpected(reader.invalid_type(node, "i32"));
}

void write_i32(const std::int32_t& value, json::Writer& writer) {
    writer.signed_number(value);
}

constexpr json::Custom<std::int32_t> i32{"i32", read_i32, write_i32};

constexpr auto messages_form = json::record<ModelMessages>(
    "struct ModelMessages",
    json::optional("instructions_template", &ModelMessages::instructions_template, json::text));

constexpr auto level_form = json::record<ReasoningLevel>(
    "struct ReasoningLevel", json::required("effort", &ReasoningLevel::effort, json::text));

constexpr auto tier_form = json::record<ServiceTier>(
    "struct ServiceTier", json::required("id", &ServiceTier::id, json::text));

constexpr auto model_form = json::record<Model>(
    "struct Model", json::required("slug", &Model::slug, json::text),
    json::optional("base_instructions", &Model::base_instructions, json::text),
    json::optional("model_messages", &Model::model_messages, messages_form),
    json::defaulted("supported_reasoning_levels", &Model::supported_reasoning_levels,
                    json::list(level_form)),
    json::optional("visibility", &Model::visibility, json::text),
    json::optional("priority", &Model::priority, i32),
    json::optional("context_window", &Model::context_window, json::u64),
    json::defaulted("supports_parallel_tool_calls", &Model::supports_parallel_tool_calls,
                    json::flag),
    json::defaulted("service_tiers", &Model::service_tiers, json::list(tier_form)),
    json::defaulted("additional_speed_tiers", &Model::additional_speed_tiers,
                    json::list(json::text)));

constexpr auto models_response_form = json::record<ModelsResponse>(
    "struct ModelsResponse",
    json::required("models", &ModelsResponse::models, json::list(model_form)));

}  // namespace

bool Model::fast_mode() const {
    for (const auto& tier : service_tiers)
        if (tier.id == "priority") return true;
    return std::ranges::find(additional_speed_tiers, "fast") != additional_speed_tiers.end();
}

bool Model::listed() const {
    return !visibility || *visibility == "list";
}

bool Model::supports_variant(std::string_view variant) const {
    if (variant == default_variant) return true;
    for (const auto& level : supported_reasoning_levels)
        if (level.effort == variant) return true;
    return false;
}

const std::string* Model::instructions() const {
    if (base_instructions) return &*base_instructions;
    if (model_messages && model_messages->instructions_template)
        return &*model_messages->instructions_template;
    return nullptr;
}

std::expected<ModelsResponse, json::Fault> read_models(std::string_view text) {
    return json::read_text(models_response_form, text);
}

void sort_models(std::vector<Model>& models) {
    auto key = [](const Model& model) {
        return std::tuple(model.priority.value_or(std::numeric_limits<std::int32_t>::max()),
                          std::string_view(model.slug));
    };
    std::stable_sort(models.begin(), models.end(),
                     [&](const Model& a, const Model& b) { return key(a) < key(b); });
}

std::vector<core::provider::ModelInfo> model_infos(const std::vector<Model>& models) {
    std::vector<core::provider::ModelInfo> infos;
    for (const Model& model : models) {
        if (!model.listed()) continue;
        std::string name(core::text::trim(model.slug));
        if (name.empty()) continue;
        bool fast = model.fast_mode();
        std::vector<std::string> variants;
        for (const auto& level : model.supported_reasoning_levels)
            if (!core::text::is_blank(level.effort)) variants.push_back(level.effort);
        if (variants.empty()) variants.emplace_back(default_variant);
        for (auto& variant : variants)
            infos.push_back(
                {name, std::move(variant), model.context_window, std::nullopt, fast, false});
    }
    return infos;
}

const Model* find_model(const std::vector<Model>& models, std::string_view slug) {
    for (const Model& model : models)
        if (model.slug == slug) return &model;
    return nullptr;
}

}  // namespace openai
