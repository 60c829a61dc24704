#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/provider.hpp"
#include "core/store.hpp"
#include "net/http_client.hpp"
#include "providers/anthropic/body.hpp"
#include "providers/anthropic/model.hpp"
#include "providers/anthropic/url.hpp"
#include "providers/common/request_limit.hpp"

namespace anthropic {

using core::provider::ModelProviderError;

// The details of the models used so far, fetched once per model name.
class ModelCache {
  public:
    std::shared_ptr<const Model> find(const std::string& name) const;
    // Replaces an entry that another invocation stored meanwhile.
    void insert(const std::string& name, std::shared_ptr<const Model> model);

  private:
    mutable std::mutex mutex_;  // held only while the map is read or changed
    std::map<std::string, std::shared_ptr<const Model>> models_;
};

// The model provider of the Anthropic Messages API. Copies share the model-details cache.
class Anthropic final : public core::provider::ModelProvider {
  public:
    // The base URL from ANTHROPIC_BASE_URL, else the public endpoint.
    static std::expected<Anthropic, ModelProviderError> from_env(
        std::shared_ptr<core::store::Store> store);
    // The provider for a configured base text.
    static std::expected<Anthropic, ModelProviderError> with_base(
        std::string base, std::shared_ptr<core::store::Store> store);

    // The provider bound to a named account (none: the default account).
    Anthropic with_account(std::optional<std::string> account) &&;
    // The provider that keeps its requests within `bytes` (the service's limit by default).
    Anthropic with_request_limit(std::uint64_t bytes) &&;
    std::uint64_t request_limit() const { return request_limit_; }

    std::string url(const std::vector<std::string>& segments, const QueryPairs& query = {}) const;
    // A request with the saved API key of the account and the API version.
    std::expected<net::http::Request, ModelProviderError> request(std::string method,
                                                                  std::string url) const;
    // The same request with an explicit key.
    net::http::Request request_with(std::string method, std::string url,
                                    const std::string& key) const;

    const net::http::Client& client() const { return client_; }
    ModelCache& cache() const { return *cache_; }

    std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> list_models()
        override;
    core::IteratorPtr<core::session::Event> invoke(
        const core::provider::ModelInfo& model, const core::session::Session& session,
        const std::optional<std::string>& system,
        const std::vector<core::extension::tool::ToolInfo>& tools,
        core::provider::CancellationCheck cancelled) override;
    std::vector<core::provider::LoginMethodInfo> login_methods() override;
    std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> login(
        const std::string& method, core::provider::LoginMethod input) override;

  private:
    Anthropic(BaseUrl base, net::http::Client client, std::shared_ptr<core::store::Store> store)
        : base_(std::move(base)),
          client_(std::move(client)),
          store_(std::move(store)),
          cache_(std::make_shared<ModelCache>()),
          replays_(std::make_shared<Replays>()) {}

    BaseUrl base_;
    std::optional<std::string> account_;
    std::uint64_t request_limit_ = provider_common::request_limit::anthropic;
    net::http::Client client_;
    std::shared_ptr<core::store::Store> store_;
    std::shared_ptr<ModelCache> cache_;
    std::shared_ptr<Replays> replays_;
};

// The provider of the registry: from the environment, bound to the account.
std::expected<std::unique_ptr<core::provider::ModelProvider>, ModelProviderError> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account);

}  // namespace anthropic
