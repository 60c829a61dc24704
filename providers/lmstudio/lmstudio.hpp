#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "net/http_client.hpp"
#include "providers/common/kept_history.hpp"

namespace provider_common::chat {
struct Replay;
}

namespace lmstudio {

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

inline constexpr std::string_view provider_id = "lmstudio";
inline constexpr std::string_view default_base_url = "http://localhost:1234";
// The command that starts the server, named in messages.
inline constexpr std::string_view start_command = "lms server start";
// The variable of the server's API token, named in messages.
inline constexpr std::string_view token_variable = "LM_API_TOKEN";
inline constexpr std::chrono::seconds request_time_limit{600};
// The probe waits so briefly that checking for a server never holds anything up.
inline constexpr std::chrono::seconds probe_time_limit{2};

// The model provider of an LM Studio server on this machine, reached over plain HTTP and spoken
// to in the chat-completions protocol. Its only credential is an optional API token from the
// environment; immutable, so threads may share it. Its copies share what each session's last
// request left to build the next on.
class LmStudio final : public core::provider::ModelProvider {
  public:
    // The base URL from LMSTUDIO_BASE_URL (when set and valid UTF-8, even when empty), else the
    // default; the token from LM_API_TOKEN.
    static Outcome<LmStudio> from_env();
    // The default base URL without a token; reads no environment.
    static Outcome<LmStudio> with_defaults();

    // The same provider with the token trimmed; a blank or absent one is no token.
    LmStudio with_api_token(std::optional<std::string> token) &&;

    // Whether any HTTP answer, whatever its status, comes to GET "api/v1/models" within the
    // probe's limit; the token is never sent. LMSTUDIO_BASE_URL set to an empty value answers
    // false without a request.
    static Outcome<bool> is_configured();

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& api_token() const { return api_token_; }
    const net::http::Client& client() const { return client_; }

    // A request to "{base}/{path}", with the token as bearer token when there is one. A token
    // holding a line break or NUL is refused by the client, so it cannot forge headers.
    net::http::Request request(std::string method, std::string_view path) const;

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
    LmStudio(std::string base_url, net::http::Client client);

    static Outcome<LmStudio> with_base(std::string base);

    std::string base_url_;
    std::optional<std::string> api_token_;
    net::http::Client client_;
    std::shared_ptr<provider_common::kept_history::Kept<provider_common::chat::Replay>> replays_;
};

// The provider of the registry, from the environment.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create();

// The registry's probe of a running server: `LmStudio::is_configured`.
Outcome<bool> is_configured();

}  // namespace lmstudio
