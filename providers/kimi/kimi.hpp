#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "core/store.hpp"
#include "providers/common/chat/service.hpp"

namespace kimi {

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

inline constexpr std::string_view provider_id = "kimi";
// The global endpoint of the service's API; the paths sit directly under it.
inline constexpr std::string_view default_base_url = "https://api.moonshot.ai/v1";

// The model provider `kimi`: Kimi's chat-completions API under a saved API key. Immutable,
// so threads may share it; the key is read from the store for every request.
class Kimi final : public core::provider::ModelProvider {
  public:
    // The base URL from KIMI_BASE_URL (when set and valid UTF-8, even empty), else the default.
    static Outcome<Kimi> from_env(std::shared_ptr<core::store::Store> store);
    // The default endpoint; reads no environment.
    static Outcome<Kimi> with_defaults(std::shared_ptr<core::store::Store> store);
    // A configured base URL, normalised as the environment's would be.
    static Outcome<Kimi> with_base_url(std::shared_ptr<core::store::Store> store,
                                       std::string base_url);

    // The provider bound to a named account (none: the default account).
    Kimi with_account(std::optional<std::string> account) &&;

    const provider_common::chat::Service& service() const { return service_; }
    const std::string& base_url() const { return service_.base_url(); }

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
    explicit Kimi(provider_common::chat::Service service) : service_(std::move(service)) {}

    provider_common::chat::Service service_;
};

// The response when its status is in 200..299, its body unread; else "Kimi API returned …",
// classified for retrying.
Outcome<net::http::Response> send(const Kimi& provider, net::http::Request request);

// A failure of the HTTP client as a transport error, classified for retrying.
ModelProviderError transport_error(const net::http::Failure& failure);

// The provider of the registry: from the environment, bound to the account.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account);

}  // namespace kimi
