/*
 * Turns a base URL into a provider for an Ollama server and answers the registry's questions about
 * it. The factories all end in `with_base`, which normalises the URL and makes the HTTP client
 * before the private constructor runs, so a failure in either gives an error and no object.
 * `invoke` builds the request body first, going on from the replays that copies share, and then
 * wraps the call in a stream that takes the same cancellation check.
 */
#include "providers/ollama/ollama.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "platform/env.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/ollama/http.hpp"
#include "providers/ollama/invoke.hpp"
#include "providers/ollama/models.hpp"
#include "providers/ollama/request.hpp"

namespace ollama {

namespace {

constexpr std::string_view base_url_variable = "OLLAMA_BASE_URL";

}  // namespace

Ollama::Ollama(std::string base_url, net::http::Client client)
    : base_url_(std::move(base_url)),
      client_(std::move(client)),
      replays_(std::make_shared<request::Replays>()) {}

Outcome<Ollama> Ollama::from_env() {
    std::string base{default_base_url};
    if (auto configured = platform::env::get(base_url_variable);
        configured && core::json::utf8::valid(*configured))
        base = std::move(*configured);
    return with_base(std::move(base));
}

Outcome<Ollama> Ollama::with_defaults() {
    return with_base(std::string(default_base_url));
}

Outcome<Ollama> Ollama::with_base(std::string base) {
    auto normalised = TRY(provider_common::http::base_url(std::move(base), "Ollama base URL"));
    auto client = TRY(http::client(request_time_limit));
    return Ollama(std::move(normalised), std::move(client));
}

Outcome<bool> Ollama::is_configured() {
    // Must come before `from_env`, which would pass the empty value on as a base URL.
    if (auto configured = platform::env::get(base_url_variable); configured && configured->empty())
        return false;
    auto provider = TRY(from_env());
    // A second client with the 2-second limit, because the provider's own client may wait up to
    // 600 seconds.
    auto probe = TRY(http::client(probe_time_limit));
    auto response = probe.send(provider.request("GET", "api/version"));
    // A failed send is an answer of false, as is a status such as 404. Errors come only from the
    // base URL or from making a client.
    return response && response->status() >= 200 && response->status() <= 299;
}

net::http::Request Ollama::request(std::string method, std::string_view path) const {
    net::http::Request request;
    request.method = std::move(method);
    request.url = fmt::format("{}/{}", base_url_, path);
    return request;
}

Outcome<std::vector<core::provider::ModelInfo>> Ollama::list_models() {
    return models::list(*this);
}

core::IteratorPtr<core::session::Event> Ollama::invoke(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    // Not unwrapped here: `body` may hold an error, which goes to `invocation` in place of a body,
    // since this method has no error result of its own.
    auto body = request::build(model, session, system, tools,
                               provider_common::request_limit::fallback, replays_.get());
    return provider_common::cancellation::stream(
        invocation(*this, model, std::move(body), cancelled), cancelled);
}

std::vector<core::provider::LoginMethodInfo> Ollama::login_methods() {
    return {};
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> Ollama::login(const std::string&,
                                                                    core::provider::LoginMethod) {
    return std::unexpected<ModelProviderError>(ModelProviderError::Config{
        fmt::format("Ollama needs no login; start its server with `{}`", start_command)});
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create() {
    auto provider = TRY(Ollama::from_env());
    return std::make_unique<Ollama>(std::move(provider));
}

Outcome<bool> is_configured() {
    return Ollama::is_configured();
}

}  // namespace ollama
