/*
 * Builds the model rows from two GET requests: one gives the ids and reasoning efforts, the other
 * the context lengths. The JSON forms describe how each body maps onto its struct, and a shared
 * fetch sends the request and reads the body through a form. A failure of the first request fails
 * the listing; a failure of the second only leaves the windows unset. Ids are trimmed on both
 * sides so that the two lists can be matched.
 */
#include "providers/xai/models.hpp"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"

namespace xai {

namespace {

namespace json = core::json;

constexpr auto capabilities_form = json::record<Capabilities>(
    "struct Capabilities",
    json::optional("reasoning_effort", &Capabilities::reasoning_effort, json::list(json::text)));

constexpr auto model_form =
    json::record<Model>("struct Model", json::required("id", &Model::id, json::text),
                        json::optional("capabilities", &Model::capabilities, capabilities_form));

constexpr auto model_list_form = json::record<ModelList>(
    "struct ModelList", json::required("models", &ModelList::models, json::list(model_form)));

constexpr auto context_length_form = json::record<ContextLength>(
    "struct ContextLength", json::required("id", &ContextLength::id, json::text),
    json::optional("context_length", &ContextLength::context_length, json::u64));

constexpr auto context_lengths_form = json::record<ContextLengths>(
    "struct ContextLengths",
    json::required("data", &ContextLengths::data, json::list(context_length_form)));

// The body of a successful GET, read whole.
template <class K>
Outcome<typename K::Value> fetch(const Xai& provider, std::string_view path, const K& kind) {
    // Errors keep their stage: those of building and sending are passed on, a body that breaks off
    // is a transport error, and JSON that does not fit `kind` is a Response error with the
    // reader's message.
    auto request = provider.request("GET", path);
    if (!request) return std::unexpected(std::move(request).error());
    auto response = send(provider, std::move(*request));
    if (!response) return std::unexpected(std::move(response).error());
    auto text = response->read_to_end();
    if (!text) return std::unexpected(transport_error(text.error()));
    auto value = json::read_text(kind, *text);
    if (!value)
        return std::unexpected(ModelProviderError::Response{
            fmt::format("invalid xAI response: {}", value.error().render())});
    return std::move(*value);
}

// The context windows by trimmed model id; empty when the list cannot be had.
std::unordered_map<std::string, std::uint64_t> context_windows(const Xai& provider) {
    std::unordered_map<std::string, std::uint64_t> windows;
    auto lengths = fetch(provider, "models", context_lengths_form);
    if (!lengths) return windows;
    // A later entry with a length replaces an earlier one for the same id: 1 and then 128000 gives
    // 128000. An entry without a length changes nothing.
    for (const ContextLength& entry : lengths->data)
        if (entry.context_length)
            windows.insert_or_assign(std::string(core::text::trim(entry.id)),
                                     *entry.context_length);
    return windows;
}

}  // namespace

Outcome<std::vector<core::provider::ModelInfo>> list_models(const Xai& provider) {
    // Fetched first, so that a failure here returns before the second request is sent.
    auto list = fetch(provider, "language-models", model_list_form);
    if (!list) return std::unexpected(std::move(list).error());
    auto windows = context_windows(provider);

    std::vector<core::provider::ModelInfo> rows;
    for (const Model& model : list->models) {
        std::string name(core::text::trim(model.id));
        if (name.empty() || model.id.find("multi-agent") != std::string::npos) continue;
        std::vector<std::string> variants;
        // Blank efforts are dropped but the others are kept exactly as sent, so "high " keeps its
        // space in the variant.
        if (model.capabilities && model.capabilities->reasoning_effort)
            for (const std::string& effort : *model.capabilities->reasoning_effort)
                if (!core::text::is_blank(effort)) variants.push_back(effort);
        // Guarantees at least one row for each model that was not skipped.
        if (variants.empty()) variants.emplace_back("default");

        std::optional<std::uint64_t> window;
        // Works only because `name` is trimmed in the same way as the keys of the map.
        if (auto found = windows.find(name); found != windows.end()) window = found->second;
        for (std::string& variant : variants)
            rows.push_back({name, std::move(variant), window, std::nullopt, false, false});
    }
    return rows;
}

}  // namespace xai
