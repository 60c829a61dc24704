#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "core/store.hpp"
#include "net/http_client.hpp"
#include "providers/common/kept_history.hpp"

namespace openrouter {

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

inline constexpr std::string_view provider_id = "openrouter";
// The root of the service's version-1 API.
inline constexpr std::string_view default_base_url = "https://openrouter.ai/api/v1";
// The web page on which the user signs in and allows the program a new key.
inline constexpr std::string_view default_authorization_url = "https://openrouter.ai/auth";

// Where the provider sends its requests and where the browser login sends the user.
struct Endpoints {
    std::string base_url{default_base_url};
    std::string authorization_url{default_authorization_url};
};

struct Transcript;  // see messages.hpp

// The model provider `openrouter`: OpenRouter's chat-completions API under an API key that the
// user typed or that a browser login created. Immutable, so threads may share it; the key is
// read from the store for every request. Its copies share what each session's last request left
// to build the next on.
class OpenRouter final : public core::provider::ModelProvider {
  public:
    // The base URL from OPENROUTER_BASE_URL (when set and valid UTF-8), else the default.
    static Outcome<OpenRouter> from_env(std::shared_ptr<core::store::Store> store);
    // The default endpoints; reads no environment.
    static Outcome<OpenRouter> with_defaults(std::shared_ptr<core::store::Store> store);
    // Explicit endpoints; the base URL is normalised as the environment's would be.
    static Outcome<OpenRouter> with_endpoints(std::shared_ptr<core::store::Store> store,
                                              Endpoints endpoints);

    // The provider bound to a named account (none: the default account).
    OpenRouter with_account(std::optional<std::string> account) &&;

    const std::string& base_url() const { return base_url_; }
    const std::string& authorization_url() const { return authorization_url_; }
    const std::optional<std::string>& account() const { return account_; }
    const std::shared_ptr<core::store::Store>& store() const { return store_; }
    const net::http::Client& client() const { return client_; }

    // A request to "{base}/{path}" with the account's saved key as bearer token.
    Outcome<net::http::Request> request(std::string method, std::string_view path) const;
    // The same with the given key.
    net::http::Request request_with(std::string method, std::string_view path,
                                    const std::string& key) const;

    Outcome<std::vector<core::provider::ModelInfo>> list_models() override;
    core::IteratorPtr<core::session::Event> invoke(
        const core::provider::ModelInfo& model, const core::session::Session& session,
        const std::optional<std::string>& system,
        const std::vector<core::extension::tool::ToolInfo>& tools,
        core::provider::CancellationCheck cancelled) override;
    std::vector<core::provider::LoginMethodInfo> login_methods() override;
    Outcome<core::IteratorPtr<core::provider::LoginItem>> login(
        const std::string& method, core::provider::LoginMethod input) override;

  private:
    OpenRouter(std::string base_url, std::string authorization_url, net::http::Client client,
               std::shared_ptr<core::store::Store> store);

    std::string base_url_;
    std::string authorization_url_;
    std::optional<std::string> account_;
    net::http::Client client_;
    std::shared_ptr<core::store::Store> store_;
    std::shared_ptr<provider_common::kept_history::Kept<Transcript>> transcripts_;
};

// The provider of the registry: from the environment, bound to the account.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account);

}  // namespace openrouter
