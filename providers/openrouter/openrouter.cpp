/*
 * Builds the provider and passes its operations on to the helpers for login, catalogue, body and
 * invocation. The factories all end in with_endpoints, which calls the private constructor, so the
 * base URL has been normalised before an object exists. create then binds the account to the
 * finished provider. For a request, request looks up the saved key and request_with adds the URL
 * and the header.
 */
#include "providers/openrouter/openrouter.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "platform/env.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/text.hpp"
#include "providers/openrouter/auth.hpp"
#include "providers/openrouter/body.hpp"
#include "providers/openrouter/catalogue.hpp"
#include "providers/openrouter/invoke.hpp"

namespace openrouter {

namespace {

namespace http = provider_common::http;

}  // namespace

// One Transcripts object is made here and held by pointer, so copies of the provider and the one
// that with_account returns go on using it.
OpenRouter::OpenRouter(std::string base_url, std::string authorization_url,
                       net::http::Client client, std::shared_ptr<core::store::Store> store)
    : base_url_(std::move(base_url)),
      authorization_url_(std::move(authorization_url)),
      client_(std::move(client)),
      store_(std::move(store)),
      transcripts_(std::make_shared<Transcripts>()) {}

Outcome<OpenRouter> OpenRouter::from_env(std::shared_ptr<core::store::Store> store) {
    Endpoints endpoints;
    // A value that is not valid UTF-8 is passed over without an error and the default stays. The
    // authorization URL keeps its default in either case.
    if (auto configured = platform::env::get("OPENROUTER_BASE_URL");
        configured && core::json::utf8::valid(*configured))
        endpoints.base_url = std::move(*configured);
    return with_endpoints(std::move(store), std::move(endpoints));
}

Outcome<OpenRouter> OpenRouter::with_defaults(std::shared_ptr<core::store::Store> store) {
    return with_endpoints(std::move(store), Endpoints{});
}

Outcome<OpenRouter> OpenRouter::with_endpoints(std::shared_ptr<core::store::Store> store,
                                               Endpoints endpoints) {
    // The base URL comes first, so a bad one ends the call before a client is made. The
    // authorization URL is passed on as given.
    auto base = TRY(http::base_url(std::move(endpoints.base_url), "OpenRouter base URL"));

    auto client = http::model_client("korvel/0.0.87");
    if (!client) return std::unexpected(std::move(client).error());
    return OpenRouter(std::move(base), std::move(endpoints.authorization_url), std::move(*client),
                      std::move(store));
}

// Moves the whole object into the result, so the provider it was called on must not be used
// afterwards.
OpenRouter OpenRouter::with_account(std::optional<std::string> account) && {
    account_ = std::move(account);
    return std::move(*this);
}

Outcome<net::http::Request> OpenRouter::request(std::string method, std::string_view path) const {
    auto key = TRY(auth::api_key(*this));
    return request_with(std::move(method), path, key);
}

net::http::Request OpenRouter::request_with(std::string method, std::string_view path,
                                            const std::string& key) const {
    net::http::Request request;
    request.method = std::move(method);
    // The path must come without a leading slash: a base ending in "/api/v1" and the path "models"
    // give "/api/v1/models", while "/models" would double the slash.
    request.url = fmt::format("{}/{}", base_url_, path);
    // The client refuses a value with a line break or NUL, so a key cannot forge headers.
    request.headers.add("Authorization", fmt::format("Bearer {}", key));
    return request;
}

Outcome<std::vector<core::provider::ModelInfo>> OpenRouter::list_models() {
    // The namespace must be named, or the lookup would stop at this member function, which takes
    // no argument.
    return openrouter::list_models(*this);
}

core::IteratorPtr<core::session::Event> OpenRouter::invoke(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    // The body is built before the stream exists and borrows the shared transcripts through a
    // plain pointer. The cancellation check is needed twice, in the invocation and around the
    // stream, so it is not moved into the first.
    auto built = body(model, session, system, tools, provider_common::request_limit::fallback,
                      transcripts_.get());
    return provider_common::cancellation::stream(
        invocation(*this, model, std::move(built), cancelled), cancelled);
}

std::vector<core::provider::LoginMethodInfo> OpenRouter::login_methods() {
    return auth::login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> OpenRouter::login(
    const std::string& method, core::provider::LoginMethod input) {
    return auth::login(*this, method, std::move(input));
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = TRY(OpenRouter::from_env(std::move(store)));
    return std::make_unique<OpenRouter>(std::move(provider).with_account(std::move(account)));
}

}  // namespace openrouter
