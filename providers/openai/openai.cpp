#include "providers/openai/openai.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/text.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/oauth.hpp"

namespace openai {

namespace {

namespace http = provider_common::http;

// The value of a variable when it is set and is UTF-8 text.
std::optional<std::string> text_variable(std::string_view name) {
    auto value = platform::env::get(name);
    if (!value || !core::json::utf8::valid(*value)) return std::nullopt;
    return value;
}

void print_warning(const std::string& message) {
    fmt::print(stderr, "Warning: {}\n", message);
}

}  // namespace

OpenAi::OpenAi(std::string base_url, std::string authorization_url, std::string client_version,
               net::http::Client client, std::shared_ptr<core::store::Store> store)
    : base_url_(std::move(base_url)),
      authorization_url_(std::move(authorization_url)),
      client_version_(std::move(client_version)),
      client_(std::move(client)),
      store_(std::move(store)),
      cache_(std::make_unique<ModelCache>()),
      replays_(std::make_shared<Replays>()),
      warn_(print_warning) {}

Outcome<OpenAi> OpenAi::from_env(std::shared_ptr<core::store::Store> store) {
    // Both are read before either is checked.
    auto base_url = text_variable("OPENAI_BASE_URL");
    auto client_version = text_variable("OPENAI_CODEX_CLIENT_VERSION");
    Endpoints endpoints;
    if (base_url) endpoints.base_url = std::move(*base_url);
    if (client_version) endpoints.client_version = std::move(*client_version);
    return with_endpoints(std::move(store), std::move(endpoints));
}

Outcome<OpenAi> OpenAi::with_defaults(std::shared_ptr<core::store::Store> store) {
    return with_endpoints(std::move(store), Endpoints{});
}

Outcome<OpenAi> OpenAi::with_endpoints(std::shared_ptr<core::store::Store> store,
                                       Endpoints endpoints) {
    auto base_url = http::base_url(std::move(endpoints.base_url), "OpenAI base URL");
    if (!base_url) return std::unexpected(std::move(base_url).error());
    auto authorization_url =
        http::base_url(std::move(endpoints.authorization_url), "OpenAI authorization URL");
    if (!authorization_url) return std::unexpected(std::move(authorization_url).error());
    std::string version(core::text::trim(endpoints.client_version));
    if (version.empty())
        return std::unexpected(config_error("Codex client version cannot be empty"));

    auto client = http::model_client(fmt::format("{}/{} (korvel/0.0.87)", "codex_cli_rs", version));
    if (!client) return std::unexpected(std::move(client).error());
    return OpenAi(std::move(*base_url), std::move(*authorization_url), std::move(version),
                  std::move(*client), std::move(store));
}

OpenAi OpenAi::with_account(std::string account) && {
    account_ = std::move(account);
    return std::move(*this);
}

OpenAi OpenAi::with_warnings(Warn warn) && {
    warn_ = std::move(warn);
    return std::move(*this);
}

void OpenAi::warn(const std::string& message) const {
    if (warn_) warn_(message);
}

net::http::Request OpenAi::request(const Auth& auth, std::string method,
                                   std::string_view path) const {
    net::http::Request request;
    request.method = std::move(method);
    request.url = fmt::format("{}/{}", base_url_, path);
    // The client refuses header values holding CR, LF or NUL, so claims cannot forge headers.
    request.headers.add("Authorization", "Bearer " + auth.access_token);
    request.headers.add("ChatGPT-Account-ID", auth.claims.account_id);
    request.headers.add("originator", "codex_cli_rs");
    if (auth.claims.fedramp) request.headers.add("X-OpenAI-Fedramp", "true");
    return request;
}

std::vector<core::provider::LoginMethodInfo> OpenAi::login_methods() {
    return oauth::login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> OpenAi::login(
    const std::string& method, core::provider::LoginMethod input) {
    return oauth::login(*this, method, std::move(input));
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = OpenAi::from_env(std::move(store));
    if (!provider) return std::unexpected(std::move(provider).error());
    if (account) return std::make_unique<OpenAi>(std::move(*provider).with_account(*account));
    return std::make_unique<OpenAi>(std::move(*provider));
}

}  // namespace openai
