#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/iterator.hpp"
#include "core/model_info.hpp"
#include "core/provider_error.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/time.hpp"
#include "core/tool.hpp"
#include "core/variant.hpp"

namespace core::provider {

// What a login produces and the store keeps.
struct Credential {
    struct ApiToken {
        std::string token;
    };
    struct OAuth {
        std::string access_token;
        std::optional<std::string> refresh_token;
        std::optional<Time> expires_at;
    };
    using Kind = std::variant<ApiToken, OAuth>;
    Kind kind;

    template <KindOf<Credential, Kind> T>
    Credential(T&& kind) : kind(std::forward<T>(kind)) {}
};

// One way of logging in that a provider offers.
struct LoginMethodInfo {
    std::string id;     // e.g. "api-key"
    std::string label;  // e.g. "ChatGPT account"
    bool browser = false;
};

// The input of a login: the secret the user typed, or a browser hook that opens the authorization
// URL and returns the URL the browser was finally redirected to.
struct LoginMethod {
    struct Secret {
        std::string text;
    };
    struct Browser {
        std::function<core::Result<std::string>(const std::string& authorization_url)> open;
    };
    using Kind = std::variant<Secret, Browser>;
    Kind kind;

    template <KindOf<LoginMethod, Kind> T>
    LoginMethod(T&& kind) : kind(std::forward<T>(kind)) {}
};

enum class LoginStep { VerifyingApiKey, ExchangingCode };

using LoginItem = std::expected<LoginStep, ModelProviderError>;

// True once the running call should stop.
using CancellationCheck = std::function<bool()>;

// A model service. `invoke` returns at once and never fails: the first item is an Invocation
// event, then Response events and exactly one final Completion (carrying any error). The service
// is contacted only when the caller pulls past the first item.
class ModelProvider {
  public:
    virtual ~ModelProvider() = default;

    virtual std::expected<std::vector<ModelInfo>, ModelProviderError> list_models() = 0;

    virtual IteratorPtr<session::Event> invoke(const ModelInfo& model,
                                               const session::Session& session,
                                               const std::optional<std::string>& system,
                                               const std::vector<extension::tool::ToolInfo>& tools,
                                               CancellationCheck cancelled) = 0;

    virtual std::vector<LoginMethodInfo> login_methods() = 0;

    // Each LoginStep item says a step begins; an error item means the login failed. When the
    // iterator ends without an error the provider has kept the credential.
    virtual std::expected<IteratorPtr<LoginItem>, ModelProviderError> login(
        const std::string& method, LoginMethod input) = 0;
};

}  // namespace core::provider
