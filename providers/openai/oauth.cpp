#include "providers/openai/oauth.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/common/form.hpp"
#include "providers/common/pkce.hpp"
#include "providers/openai/openai.hpp"

namespace openai::oauth {

namespace {

using core::provider::LoginItem;
using core::provider::LoginMethod;
using core::provider::LoginStep;

// The login in progress; it borrows the provider.
class LoginSteps final : public core::Iterator<LoginItem> {
  public:
    LoginSteps(const OpenAi& provider, std::string url, std::string state, std::string verifier,
               LoginMethod::Browser browser)
        : provider_(provider),
          url_(std::move(url)),
          state_(std::move(state)),
          verifier_(std::move(verifier)),
          browser_(std::move(browser)) {}

    std::optional<LoginItem> next() override {
        if (browser_) return authorize();
        if (!code_) return std::nullopt;
        std::string code = std::move(*code_);
        code_.reset();
        if (auto exchanged = exchange(code); !exchanged)
            return std::unexpected(std::move(exchanged).error());
        return std::nullopt;
    }

  private:
    std::optional<LoginItem> authorize() {
        LoginMethod::Browser browser = std::move(*browser_);
        browser_.reset();  // used once; released when this step ends
        auto answer = browser.open(url_);
        if (!answer) return std::unexpected(config_error(answer.error().render()));
        auto code = authorization_code(*answer, state_);
        if (!code) return std::unexpected(std::move(code).error());
        code_ = std::move(*code);
        return LoginStep::ExchangingCode;
    }

    Outcome<void> exchange(const std::string& code) {
        auto tokens = request_tokens(provider_, {{"grant_type", "authorization_code"},
                                                 {"code", code},
                                                 {"redirect_uri", std::string(redirect_uri)},
                                                 {"client_id", std::string(client_id)},
                                                 {"code_verifier", verifier_}});
        if (!tokens) return std::unexpected(std::move(tokens).error().error);
        auto built = credential(*tokens, std::nullopt, std::chrono::system_clock::now());
        if (!built) return std::unexpected(std::move(built).error());
        return save(provider_, std::string(method_id), *built);
    }

    const OpenAi& provider_;
    std::string url_;
    std::string state_;
    std::string verifier_;
    std::optional<LoginMethod::Browser> browser_;
    std::optional<std::string> code_;
};

}  // namespace

std::vector<core::provider::LoginMethodInfo> login_methods() {
    return {{std::string(method_id), "ChatGPT account", true}};
}

Outcome<core::IteratorPtr<LoginItem>> login(const OpenAi& provider, const std::string& method,
                                            LoginMethod request) {
    if (method != method_id)
        return std::unexpected(config_error(
            fmt::format("unknown OpenAI login method `{}` (available: {})", method, method_id)));
    auto* browser = std::get_if<LoginMethod::Browser>(&request.kind);
    if (browser == nullptr)
        return std::unexpected(config_error("OpenAI only supports logging in with OAuth"));

    auto verifier = provider_common::pkce::random(64);
    auto state = verifier ? provider_common::pkce::random(32) : std::nullopt;
    if (!verifier || !state)
        return std::unexpected(
            config_error("failed to generate random bytes for the OpenAI login"));
    auto url = authorization_url(provider, *state, provider_common::pkce::challenge(*verifier));
    if (!url) return std::unexpected(std::move(url).error());
    return std::make_unique<LoginSteps>(provider, std::move(*url), std::move(*state),
                                        std::move(*verifier), std::move(*browser));
}

Outcome<std::string> authorization_url(const OpenAi& provider, std::string_view state,
                                       std::string_view challenge) {
    auto base = url::Url::parse(fmt::format("{}/oauth/authorize", provider.authorization_url()));
    if (!base)
        return std::unexpected(
            config_error(fmt::format("invalid OpenAI authorization URL: {}", base.error())));
    return base
        ->with_query({{"response_type", "code"},
                      {"client_id", std::string(client_id)},
                      {"redirect_uri", std::string(redirect_uri)},
                      {"scope", std::string(scope)},
                      {"code_challenge", std::string(challenge)},
                      {"code_challenge_method", "S256"},
                      {"id_token_add_organizations", "true"},
                      {"codex_cli_simplified_flow", "true"},
                      {"state", std::string(state)},
                      {"originator", "codex_cli_rs"}})
        .text();
}

Outcome<std::string> authorization_code(std::string_view answer, std::string_view state) {
    std::string text(core::text::trim(answer));
    if (text.empty())
        return std::unexpected(config_error("no OpenAI authorization code was given"));
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        if (text.find('=') == std::string::npos) return text;  // the bare code
        std::string_view query = text;
        while (query.starts_with('?'))
            query.remove_prefix(1);
        text = fmt::format("{}?{}", redirect_uri, query);
    }
    auto redirect = url::Url::parse(text);
    if (!redirect)
        return std::unexpected(
            config_error(fmt::format("invalid OpenAI redirect URL: {}", redirect.error())));

    auto pairs = redirect->query_pairs();
    if (const std::string* error = provider_common::form::first_value(pairs, "error")) {
        const std::string* description =
            provider_common::form::first_value(pairs, "error_description");
        return std::unexpected(response_error(
            fmt::format("OpenAI authorization failed: {}", description ? *description : *error)));
    }
    const std::string* returned_state = provider_common::form::first_value(pairs, "state");
    if (returned_state == nullptr || *returned_state != state)
        return std::unexpected(
            config_error("OpenAI authorization response does not belong to this login"));
    const std::string* code = provider_common::form::first_value(pairs, "code");
    if (code == nullptr || code->empty())
        return std::unexpected(config_error("OpenAI authorization response has no code"));
    return *code;
}

}  // namespace openai::oauth
