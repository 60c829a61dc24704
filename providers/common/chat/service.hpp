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
#include "providers/common/chat/policy.hpp"
#include "providers/common/kept_history.hpp"

namespace provider_common::chat {

struct Replay;

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

// The HTTP frame of a chat-completions provider under an API key: its base URL, account, client
// and store. Immutable, so threads may share it; the key is read from the store per request.
// Its copies share what each session's last request left to build the next on.
class Service {
  public:
    // The configured base URL (normalised under the label "{name} base URL") and the client of a
    // model service.
    static Outcome<Service> create(const Policy& policy, std::shared_ptr<core::store::Store> store,
                                   std::string base_url);

    Service with_account(std::optional<std::string> account) &&;

    const Policy& policy() const { return *policy_; }
    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& account() const { return account_; }
    const std::shared_ptr<core::store::Store>& store() const { return store_; }
    const net::http::Client& client() const { return client_; }

    // A request to "{base}/{path}" with the account's saved key as bearer token.
    Outcome<net::http::Request> request(std::string method, std::string_view path) const;
    // The same with the given key.
    net::http::Request request_with(std::string method, std::string_view path,
                                    const std::string& key) const;

    // The response when its status is in 200..299, its body unread; else "{name} API returned
    // {status}{: detail}{ (request ID: id)}", classified for retrying.
    Outcome<net::http::Response> send(net::http::Request request) const;

    // The one API-key login method.
    std::vector<core::provider::LoginMethodInfo> login_methods() const;
    // The key login: the verification step, then a GET of `check_path` with the new key, which
    // is saved only when that succeeds.
    Outcome<core::IteratorPtr<core::provider::LoginItem>> login(const std::string& method,
                                                                core::provider::LoginMethod input,
                                                                std::string_view check_path) const;

    // The events of one model call: the Invocation event; once pulled past it, the streamed
    // answer or the one Completion that reports why there is none.
    core::IteratorPtr<core::session::Event> invoke(
        const core::provider::ModelInfo& model, const core::session::Session& session,
        const std::optional<std::string>& system,
        const std::vector<core::extension::tool::ToolInfo>& tools,
        core::provider::CancellationCheck cancelled) const;

  private:
    Service(const Policy& policy, std::string base_url, net::http::Client client,
            std::shared_ptr<core::store::Store> store);

    const Policy* policy_;
    std::string base_url_;
    std::optional<std::string> account_;
    net::http::Client client_;
    std::shared_ptr<core::store::Store> store_;
    std::shared_ptr<kept_history::Kept<Replay>> replays_;
};

// A failure without a response: its whole chain of causes, classified for retrying.
ModelProviderError transport_error(const net::http::Failure& failure);

}  // namespace provider_common::chat
