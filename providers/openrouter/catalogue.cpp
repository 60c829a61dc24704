/*
 * Fetches the model listing and flattens it into entries the program can offer. list_models sends
 * the request and reads the answer through list_form, whose nested forms mirror the structs;
 * entries then turns each model into one ModelInfo per reasoning effort. read_models applies the
 * same form to text already at hand, without a request.
 */
#include "providers/openrouter/catalogue.hpp"

#include <algorithm>

#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/openrouter/send.hpp"

namespace openrouter {

namespace {

namespace json = core::json;

constexpr auto reasoning_form = json::record<Reasoning>(
    "struct Reasoning",
    json::optional("supported_efforts", &Reasoning::supported_efforts, json::list(json::text)));

constexpr auto top_provider_form = json::record<TopProvider>(
    "struct TopProvider", json::optional("context_length", &TopProvider::context_length, json::u64),
    json::optional("max_completion_tokens", &TopProvider::max_completion_tokens, json::u64));

// Only the id is required, so a model with sparse details still reads. The forms it nests must be
// defined above it.
constexpr auto model_form =
    json::record<Model>("struct Model", json::required("id", &Model::id, json::text),
                        json::optional("reasoning", &Model::reasoning, reasoning_form),
                        json::optional("context_length", &Model::context_length, json::u64),
                        json::optional("top_provider", &Model::top_provider, top_provider_form));

constexpr auto list_form = json::record<ModelList>(
    "struct ModelList", json::required("data", &ModelList::data, json::list(model_form)));

// The smaller window wins when both are given: 200000 for the model and 128000 for the top
// provider yield 128000. With one given, that one is used; with neither, the window stays unknown.
std::optional<std::uint64_t> context_window(const Model& model) {
    std::optional<std::uint64_t> top;
    if (model.top_provider) top = model.top_provider->context_length;
    if (model.context_length && top) return std::min(*model.context_length, *top);
    return model.context_length ? model.context_length : top;
}

std::vector<std::string> variants(const Model& model) {
    std::vector<std::string> efforts;
    if (model.reasoning && model.reasoning->supported_efforts)
        for (const std::string& effort : *model.reasoning->supported_efforts)
            if (!core::text::is_blank(effort)) efforts.push_back(effort);
    // At least one variant is returned, since a model without any would vanish from entries. body
    // recognises this name and sends no effort for it.
    if (efforts.empty()) efforts.emplace_back("default");
    return efforts;
}

}  // namespace

std::expected<ModelList, core::json::Fault> read_models(std::string_view text) {
    return json::read_text(list_form, text);
}

std::vector<core::provider::ModelInfo> entries(const ModelList& list) {
    std::vector<core::provider::ModelInfo> infos;
    for (const Model& model : list.data) {
        std::string name(core::text::trim(model.id));
        if (name.empty()) continue;
        auto window = context_window(model);
        std::optional<std::uint64_t> output;
        if (model.top_provider) output = model.top_provider->max_completion_tokens;
        // A model with efforts `low` and `high` gives two entries that share name, window and
        // output limit.
        for (std::string& variant : variants(model))
            infos.push_back({name, std::move(variant), window, output, false, false});
    }
    return infos;
}

Outcome<std::vector<core::provider::ModelInfo>> list_models(const OpenRouter& provider) {
    auto request = TRY(provider.request("GET", "models?supported_parameters=tools"));
    auto response = TRY(send(provider.client(), std::move(request)));
    // Qualified, because plain `json` here is the alias for core::json.
    auto list = TRY(openrouter::json(std::move(response), list_form));
    return entries(list);
}

}  // namespace openrouter
