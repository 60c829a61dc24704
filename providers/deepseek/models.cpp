/*
 * Fetches DeepSeek's model list and flattens it into one row per model and reasoning level. The
 * forms at the top describe the JSON and do the checking, so the loop deals only with well-formed
 * models. A failure in building the request, sending it, reading the body or parsing it ends the
 * listing with that error and no partial rows.
 */
#include "providers/deepseek/models.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"

namespace deepseek {

namespace {

namespace json = core::json;

// A missing supported_levels leaves the list empty, but an explicit null is refused as a wrong
// type.
constexpr auto effort_form = json::record<Effort>(
    "struct Effort",
    json::defaulted("supported_levels", &Effort::supported_levels, json::list(json::text)));

constexpr auto model_form =
    json::record<Model>("struct Model", json::required("id", &Model::id, json::text),
                        json::optional("effort", &Model::effort, effort_form),
                        json::optional("context_window", &Model::context_window, json::u64),
                        json::optional("max_output_tokens", &Model::max_output_tokens, json::u64));

constexpr auto model_list_form = json::record<ModelList>(
    "struct ModelList", json::required("data", &ModelList::data, json::list(model_form)));

}  // namespace

Outcome<std::vector<core::provider::ModelInfo>> list_models(const DeepSeek& provider) {
    auto request = provider.request("GET", "models");
    if (!request) return std::unexpected(std::move(request).error());
    auto response = send(provider, std::move(*request));
    if (!response) return std::unexpected(std::move(response).error());
    auto text = response->read_to_end();
    // The body can still break off after a good status has arrived, so this is reported as a
    // transport error.
    if (!text) return std::unexpected(transport_error(text.error()));
    auto list = json::read_text(model_list_form, *text);
    if (!list)
        return std::unexpected(ModelProviderError::Response{
            fmt::format("invalid DeepSeek response: {}", list.error().render())});

    std::vector<core::provider::ModelInfo> rows;
    for (const Model& model : list->data) {
        std::string name(core::text::trim(model.id));
        if (name.empty()) continue;
        std::vector<std::string> variants;
        // Blank levels are dropped, but the others keep their exact text: ["low", "", "high "]
        // gives "low" and "high " with its space.
        if (model.effort)
            for (const std::string& level : model.effort->supported_levels)
                if (!core::text::is_blank(level)) variants.push_back(level);
        // Keeps a model without usable levels in the list, as one "default" row.
        if (variants.empty()) variants.emplace_back("default");
        for (std::string& variant : variants)
            rows.push_back({name, std::move(variant), model.context_window, model.max_output_tokens,
                            false, false});
    }
    return rows;
}

}  // namespace deepseek
