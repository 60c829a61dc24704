/*
 * Fetches the service's model list, with one token refresh if the service rejects the token, and
 * keeps the sorted result in a cache guarded by its mutex. `model` looks in that cache first and
 * fetches on a miss, while `list_models` obtains a token itself and fetches each time. The lock is
 * held just to read or replace the list, not during a request, so a slow answer does not block
 * other readers.
 */
#include <utility>

#include <fmt/format.h>

#include "providers/common/form.hpp"
#include "providers/common/retry.hpp"
#include "providers/openai/oauth.hpp"
#include "providers/openai/openai.hpp"

namespace openai {

Outcome<std::vector<Model>> OpenAi::fetch_models(Auth& auth,
                                                 const std::function<bool()>& interrupted) const {
    // Captures `auth` by reference and builds the request anew on each call, so the second call
    // carries the renewed token.
    auto send = [&] {
        net::http::Request request = this->request(auth, "GET", "models");
        request.url +=
            "?" + provider_common::form::encode_pairs({{"client_version", client_version_}});
        request.interrupted = interrupted;
        return client_.send(std::move(request));
    };

    auto response = send();
    if (!response)
        return std::unexpected(provider_common::retry::transport::error(response.error()));
    // The rejected token is passed along to the refresh. This happens once: a second 401 goes on
    // to `checked_response` and becomes an error.
    if (response->status() == 401) {
        auto refreshed = oauth::refresh(*this, auth.access_token);
        if (!refreshed) return std::unexpected(std::move(refreshed).error());
        // An empty result means there is no new token, so the first 401 stays in `response` and is
        // reported below.
        if (*refreshed) {
            auto renewed = Auth::from_token(std::move(**refreshed));
            if (!renewed) return std::unexpected(std::move(renewed).error());
            // The caller's `auth` is replaced too, so its later requests use the renewed token.
            auth = std::move(*renewed);
            response = send();
            if (!response)
                return std::unexpected(provider_common::retry::transport::error(response.error()));
        }
    }
    auto checked = checked_response(std::move(*response));
    if (!checked) return std::unexpected(std::move(checked).error());

    auto text = checked->read_to_end();
    if (!text)
        return std::unexpected(provider_common::retry::transport::classify(
            response_error(fmt::format("invalid OpenAI models response: {}", text.error().chain())),
            text.error()));
    auto catalogue = read_models(*text);
    if (!catalogue)
        return std::unexpected(response_error(
            fmt::format("invalid OpenAI models response: {}", catalogue.error().render())));

    std::vector<Model> models = std::move(catalogue->models);
    sort_models(models);
    {
        std::lock_guard guard(cache_->mutex);
        cache_->models = models;
    }
    return models;
}

Outcome<std::optional<Model>> OpenAi::model(const std::string& name, Auth& auth,
                                            const std::function<bool()>& interrupted) const {
    {
        std::lock_guard guard(cache_->mutex);
        // The pointer leads into the shared list, so the model is copied out before the lock is
        // released.
        if (cache_->models)
            if (const Model* cached = find_model(*cache_->models, name)) return *cached;
    }
    // Reached also when the cache is filled but lacks the name, so an unknown name costs a request
    // on every call. A name still not found gives an empty optional, not an error.
    auto models = fetch_models(auth, interrupted);
    if (!models) return std::unexpected(std::move(models).error());
    const Model* found = find_model(*models, name);
    return found ? std::optional(*found) : std::nullopt;
}

Outcome<std::vector<core::provider::ModelInfo>> OpenAi::list_models() {
    auto token = oauth::access_token(*this);
    if (!token) return std::unexpected(std::move(token).error());
    auto auth = Auth::from_token(std::move(*token));
    if (!auth) return std::unexpected(std::move(auth).error());
    auto models = fetch_models(*auth);
    if (!models) return std::unexpected(std::move(models).error());
    return model_infos(*models);
}

}  // namespace openai
