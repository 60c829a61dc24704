/*
 * Lists Gemini models, turns them into the rows a user can choose from, and answers whether a
 * model thinks. The listing follows page tokens until none is left and fills the provider's
 * thinking cache as it goes; Google::thinking reads that cache and asks for a single model on a
 * miss. Both paths store under the identifier without "models/", so that an entry made by one is
 * found by the other.
 */
#include "providers/google/models.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"
#include "core/text.hpp"
#include "providers/common/form.hpp"

namespace google {

namespace {

namespace json = core::json;

constexpr auto model_form = json::record<Model>(
    "struct Model", json::required("name", &Model::name, json::text),
    json::defaulted("supportedGenerationMethods", &Model::supported_generation_methods,
                    json::list(json::text)),
    json::defaulted("thinking", &Model::thinking, json::flag),
    json::optional("inputTokenLimit", &Model::input_token_limit, json::u64),
    json::optional("outputTokenLimit", &Model::output_token_limit, json::u64));

constexpr auto model_list_form = json::record<ModelList>(
    "struct ModelList", json::defaulted("models", &ModelList::models, json::list(model_form)),
    json::optional("nextPageToken", &ModelList::next_page_token, json::text));

template <class K>
Outcome<typename K::Value> read_body(const K& form, net::http::Response response) {
    // The body is still unread when send returns, so the connection can fail here as well; that is
    // a transport error, while text that does not fit the form is a response error.
    auto text = response.read_to_end();
    if (!text) return std::unexpected(transport_error(text.error()));
    auto value = json::read_text(form, *text);
    if (!value)
        return std::unexpected(ModelProviderError::Response{
            fmt::format("invalid Gemini response: {}", value.error().render())});
    return std::move(*value);
}

std::string listed_identifier(const Model& model) {
    // Trimmed first, because the prefix is taken off only at the very start: "
    // models/gemini-2.5-pro" gives "gemini-2.5-pro".
    return std::string(identifier(core::text::trim(model.name)));
}

bool generates(const Model& model) {
    const auto& methods = model.supported_generation_methods;
    return std::find(methods.begin(), methods.end(), "generateContent") != methods.end();
}

// Whether "pro" is one of the "-"-separated pieces of the identifier.
bool is_pro(std::string_view id) {
    for (std::size_t start = 0;;) {
        std::size_t end = id.find('-', start);
        // In the last piece end is npos, and substr cuts the huge count down to the rest of the
        // text. "gemini-3-pro-preview" matches at its third piece, "gemini-3-prod" not at all.
        if (id.substr(start, end - start) == "pro") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

std::vector<core::provider::ModelInfo> rows(const Model& model) {
    std::string id = listed_identifier(model);
    if (id.empty() || !generates(model)) return {};
    std::vector<std::string_view> variants = {"default"};
    auto major = major_version(id);
    // The variant names are sent as the thinkingLevel by build. A thinking model below version 3,
    // such as "gemini-2.5-pro", or one without a version keeps the single "default" row.
    if (model.thinking && major && *major >= 3)
        variants = is_pro(id) ? std::vector<std::string_view>{"low", "high"}
                              : std::vector<std::string_view>{"low", "medium", "high"};
    std::vector<core::provider::ModelInfo> found;
    for (std::string_view variant : variants)
        found.push_back({id, std::string(variant), model.input_token_limit,
                         model.output_token_limit, false, false});
    return found;
}

Outcome<std::vector<core::provider::ModelInfo>> list_models(const Google& provider) {
    std::vector<core::provider::ModelInfo> listed;
    std::optional<std::string> token;
    for (;;) {
        // Built anew for each page, since the query is appended to the URL. A failure on a later
        // page drops the rows gathered so far, but the cache entries stay.
        auto request = TRY(provider.request("GET", "models"));
        request.url += "?pageSize=1000";
        if (token) request.url += "&pageToken=" + provider_common::form::encode(*token);
        auto response = TRY(send(provider, std::move(request)));
        auto page = TRY(read_body(model_list_form, std::move(response)));
        for (const Model& model : page.models) {
            auto found = rows(model);
            if (found.empty()) continue;
            // Must come before the loop below, which moves the names out of the rows.
            provider.cache().set(found.front().name, model.thinking);
            for (auto& row : found)
                listed.push_back(std::move(row));
        }
        if (!page.next_page_token || page.next_page_token->empty()) return listed;
        token = std::move(page.next_page_token);
    }
}

Outcome<Model> describe(const Google& provider, std::string_view model) {
    // The path supplies "models/" itself, so the caller passes the bare identifier, as
    // Google::thinking does.
    auto request = TRY(provider.request("GET", fmt::format("models/{}", model)));
    auto response = TRY(send(provider, std::move(request)));
    return read_body(model_form, std::move(response));
}

Outcome<std::vector<core::provider::ModelInfo>> Google::list_models() {
    // Qualified, because the plain name would find this member function first.
    return google::list_models(*this);
}

Outcome<bool> Google::thinking(std::string_view model) const {
    std::string id(identifier(model));
    // The lock is not held between this look-up and the insertion, so two threads that miss
    // together both send the GET and store their answers in turn. A failed GET stores nothing, and
    // the next call asks again.
    if (auto cached = cache_->find(id)) return *cached;
    auto described = TRY(describe(*this, id));
    cache_->set(id, described.thinking);
    return described.thinking;
}

}  // namespace google
