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

namespace provider_common::kept_history {
template <class State>
class Kept;
}

namespace ollama {

namespace request {
struct Replay;  // what a request made of a session's history (request.hpp)
}

using core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, ModelProviderError>;

inline constexpr std::string_view provider_id = "ollama";
inline constexpr std::string_view default_base_url = "http://localhost:11434";
// The command that starts the server, named in messages.
inline constexpr std::string_view start_command = "ollama serve";
inline constexpr std::chrono::seconds request_time_limit{600};
// The probe waits so briefly that checking for a server never holds anything up.
inline constexpr std::chrono::seconds probe_time_limit{2};

// The model provider of an Ollama server on this machine, reached over plain HTTP. It has no
// login and no account; apart from the replays its requests keep (shared by its copies) it is
// immutable, so threads may share it.
class Ollama final : public core::provider::ModelProvider {
  public:
    // The base URL from OLLAMA_BASE_URL (when set and valid UTF-8, even when empty), else the
    // default.
    static Outcome<Ollama> from_env();
    // The default base URL; reads no environment.
    static Outcome<Ollama> with_defaults();
    // A configured base URL, normalised as the environment's would be.
    static Outcome<Ollama> with_base(std::string base);

    // Whether a server answers GET "api/version" with a 2xx status within the probe's limit.
    // OLLAMA_BASE_URL set to an empty value answers false without a request.
    static Outcome<bool> is_configured();

    const std::string& base_url() const { return base_url_; }
    const net::http::Client& client() const { return client_; }

    // A request to "{base}/{path}"; it carries no header of its own.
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
    Ollama(std::string base_url, net::http::Client client);

    std::string base_url_;
    net::http::Client client_;
    std::shared_ptr<provider_common::kept_history::Kept<request::Replay>> replays_;
};

// The provider of the registry, from the environment.
Outcome<std::unique_ptr<core::provider::ModelProvider>> create();

// The registry's probe of a running server: `Ollama::is_configured`.
Outcome<bool> is_configured();

}  // namespace ollama
