/*
 * Fetches Kimi's model list and turns it into provider rows. The request is built, sent, read to
 * its end and parsed in turn, and the first step that fails ends the listing with its error, so no
 * partial list is returned.
 */
#include "providers/kimi/models.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"

namespace kimi {

namespace {

namespace json = core::json;

// A missing or null `context_length` leaves the window unset, while a value that is no u64, such
// as -1, fails the whole list.
constexpr auto model_form =
    json::record<Model>("struct Model", json::required("id", &Model::id, json::text),
                        json::optional("context_length", &Model::context_length, json::u64));

constexpr auto model_list_form = json::record<ModelList>(
    "struct ModelList", json::required("data", &ModelList::data, json::list(model_form)));

}  // namespace

Outcome<std::vector<core::provider::ModelInfo>> list_models(const Kimi& provider) {
    auto request = provider.request("GET", "models");
    if (!request) return std::unexpected(std::move(request).error());
    auto response = send(provider, std::move(*request));
    if (!response) return std::unexpected(std::move(response).error());
    // `send` has checked only the status, so the connection can still break here while the body is
    // read.
    auto text = response->read_to_end();
    if (!text) return std::unexpected(transport_error(text.error()));
    auto list = json::read_text(model_list_form, *text);
    if (!list)
        return std::unexpected(ModelProviderError::Response{
            fmt::format("invalid Kimi response: {}", list.error().render())});

    std::vector<core::provider::ModelInfo> rows;
    for (const Model& model : list->data) {
        std::string name(core::text::trim(model.id));
        if (name.empty()) continue;
        rows.push_back(
            {std::move(name), "default", model.context_length, std::nullopt, false, false});
    }
    return rows;
}

}  // namespace kimi
