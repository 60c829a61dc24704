#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "core/store.hpp"
#include "net/http_client.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/openai/claims.hpp"
#include "providers/openai/errors.hpp"
#include "providers/openai/models.hpp"

namespace openai {

struct Replay;

// The ChatGPT back end's Codex endpoint.
inline constexpr std::string_view default_base_url = "https://chatgpt.com/backend-api/codex";
// The OpenAI authorization server.
inline constexpr std::string_view default_authorization_url = "https://auth.openai.com";
inline constexpr std::string_view default_client_version = "0.153.0";

// Where the provider sends its requests and which Codex version it reports.
struct Endpoints {
    std::string base_url{default_base_url};
    std::string authorization_url{default_authorization_url};
    std::string client_version{default_client_version};
};

// Hears what the user should know of a problem that did not stop the operation.
using Warn = std::function<void(const std::string& message)>;

// The model provider `openai`: the ChatGPT back end's Codex Responses API under the OAuth tokens
// of a ChatGPT account. Shared by threads; nothing but the model cache and the kept replays
// change after creation.
class OpenAi final : public core::provider::ModelProvider {
  public:
    // The endpoints from OPENAI_BASE_URL and OPENAI_CODEX_CLIENT_VERSION, else the defaults.
    static Outcome<OpenAi> from_env(std::shared_ptr<core::store::Store> store);
    // The default endpoints; reads no environment.
    static Outcome<OpenAi> with_defaults(std::shared_ptr<core::store::Store> store);
    // Explicit endpoints, normalised and checked as the environment's would be.
    static Outcome<OpenAi> with_endpoints(std::shared_ptr<core::store::Store> store,
                                          Endpoints endpoints);

    OpenAi(OpenAi&&) noexcept = default;
    OpenAi& operator=(OpenAi&&) noexcept = default;

    // The provider bound to a named account; the model cache goes with it.
    OpenAi with_account(std::string account) &&;
    // Warnings go to `warn` instead of standard error.
    OpenAi with_warnings(Warn warn) &&;

    const std::string& base_url() const { return base_url_; }
    const std::string& authorization_url() const { return authorization_url_; }
    const std::string& client_version() const { return client_version_; }
    const std::optional<std::string>& account() const { return account_; }
    core::store::Store& store() const { return *store_; }
    const std::shared_ptr<core::store::Store>& shared_store() const { return store_; }
    const net::http::Client& client() const { return client_; }
    void warn(const std::string& message) const;

    // A request to "{base}/{path}" under the identity of `auth`; the caller adds the rest.
    net::http::Request request(const Auth& auth, std::string method, std::string_view path) const;

    // The catalogue, sorted; replaces the cached list. A refused token is refreshed once, and
    // `auth` then holds the new identity. `interrupted` ends the wait for the catalogue.
    Outcome<std::vector<Model>> fetch_models(Auth& auth,
                                             const std::function<bool()>& interrupted = {}) const;
    // A copy of the model named exactly `name`, from the cache when it has it, else from one
    // fetch of the catalogue.
    Outcome<std::optional<Model>> model(const std::string& name, Auth& auth,
                                        const std::function<bool()>& interrupted = {}) const;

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
    struct ModelCache {
        std::mutex mutex;  // held only to search and copy, or to replace, never during HTTP
        std::optional<std::vector<Model>> models;
    };

    OpenAi(std::string base_url, std::string authorization_url, std::string client_version,
           net::http::Client client, std::shared_ptr<core::store::Store> store);

    std::string base_url_;
    std::string authorization_url_;
    std::string client_version_;
    std::optional<std::string> account_;
    net::http::Client client_;
    std::shared_ptr<core::store::Store> store_;
    std::unique_ptr<ModelCache> cache_;
    std::shared_ptr<provider_common::kept_history::Kept<Replay>> replays_;
    Warn warn_;
};

// The provider of the registry: from the environment, bound to the account when one is named.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account);

}  // namespace openai
