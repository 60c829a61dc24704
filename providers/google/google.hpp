#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "core/store.hpp"
#include "net/http_client.hpp"

namespace provider_common::kept_history {
template <class State>
class Kept;
}

namespace google {

struct Replay;  // what a request made of a session's history (request.hpp)

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

inline constexpr std::string_view provider_id = "google";
// The Gemini API's public endpoint; the paths sit directly under it.
inline constexpr std::string_view default_base_url =
    "https://generativelanguage.googleapis.com/v1beta";

// Which models think, as the listing and the model lookups found. Entries are only added or
// overwritten; the lock is held for one look-up or one insertion, never across a request.
class ThinkingCache {
  public:
    std::optional<bool> find(const std::string& model) const;
    void set(const std::string& model, bool thinks);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> thinks_;
};

// The model provider `google`: the Gemini API under a saved API key. Apart from its thinking
// cache and the replays its requests keep (both shared by its copies) it is immutable, so threads
// may share it; the key is read from the store for every request.
class Google final : public core::provider::ModelProvider {
  public:
    // The base URL from GOOGLE_BASE_URL (when set and valid UTF-8, even empty), else the default.
    static Outcome<Google> from_env(std::shared_ptr<core::store::Store> store);
    // The default endpoint; reads no environment.
    static Outcome<Google> with_defaults(std::shared_ptr<core::store::Store> store);
    // A configured base URL, normalised as the environment's would be.
    static Outcome<Google> with_base_url(std::shared_ptr<core::store::Store> store,
                                         std::string base_url);

    // The provider bound to a named account (none: the default account).
    Google with_account(std::optional<std::string> account) &&;

    const std::string& base_url() const { return base_url_; }
    const net::http::Client& client() const { return client_; }

    // A request to "{base}/{path}" with the account's saved key in `x-goog-api-key`; a key with
    // a control character is refused before anything is sent.
    Outcome<net::http::Request> request(std::string method, std::string_view path) const;
    // The same with the given key, unchecked.
    net::http::Request request_with(std::string method, std::string_view path,
                                    const std::string& key) const;

    // Whether the model thinks: from the cache, else from GET `models/{model}`.
    Outcome<bool> thinking(std::string_view model) const;
    ThinkingCache& cache() const { return *cache_; }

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
    Google(std::string base_url, net::http::Client client,
           std::shared_ptr<core::store::Store> store);

    std::string base_url_;
    std::optional<std::string> account_;
    net::http::Client client_;
    std::shared_ptr<core::store::Store> store_;
    std::shared_ptr<ThinkingCache> cache_;
    std::shared_ptr<provider_common::kept_history::Kept<Replay>> replays_;
};

// The response when its status is in 200..299, its body unread; else "Gemini API returned …",
// classified for retrying.
Outcome<net::http::Response> send(const Google& provider, net::http::Request request);

// A failure of the HTTP client as a transport error, classified for retrying.
ModelProviderError transport_error(const net::http::Failure& failure);

// The major version of a Gemini model identifier ("gemini-2.5-flash": 2), with or without the
// leading "models/"; none for other names and for numbers past 32 bits.
std::optional<std::uint32_t> major_version(std::string_view model);

// The model identifier without one leading "models/".
std::string_view identifier(std::string_view model);

// The provider of the registry: from the environment, bound to the account.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account);

}  // namespace google
