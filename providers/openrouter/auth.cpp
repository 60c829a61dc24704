/*
 * Logs in to OpenRouter with a typed key or through the browser, and ends both with a key for the
 * provider's account. login picks the path: a typed key is trimmed and handed to api_key_login
 * together with a check that calls verify. The browser path makes a verifier, puts its challenge
 * in the authorization URL and returns a BrowserLogin. Pulling that iterator opens the page,
 * extracts the code with authorization_code, trades it in create_key and saves the result. The
 * verifier sent at the end must be the one behind the challenge, so the iterator carries it
 * throughout.
 */
#include "providers/openrouter/auth.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/common/form.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/pkce.hpp"
#include "providers/openrouter/send.hpp"
#include "providers/openrouter/url.hpp"

namespace openrouter::auth {

namespace {

using core::provider::LoginItem;
using core::provider::LoginMethod;
using core::provider::LoginStep;

// The answer of the key creation; other fields are ignored.
struct Key {
    std::string key;
};

constexpr auto key_form =
    core::json::record<Key>("struct Key", core::json::required("key", &Key::key, core::json::text));

ModelProviderError config(std::string message) {
    return ModelProviderError::Config{std::move(message)};
}

// A two-step login driven by next(). The first pull has browser_ set and runs authorize; the
// second finds code_ set, creates the key and saves it. An empty result ends the sequence, and it
// also follows any error, because each step clears its input before it can fail.
class BrowserLogin final : public core::Iterator<LoginItem> {
  public:
    BrowserLogin(OpenRouter provider, std::string url, std::string verifier,
                 LoginMethod::Browser browser)
        : provider_(std::move(provider)),
          url_(std::move(url)),
          verifier_(std::move(verifier)),
          browser_(std::move(browser)) {}

    std::optional<LoginItem> next() override {
        if (browser_) return authorize();
        if (!code_) return std::nullopt;
        // The code is cleared before the exchange, so a later pull cannot send it a second time,
        // even when the exchange fails.
        std::string code = std::move(*code_);
        code_.reset();
        auto key = create_key(provider_, code, verifier_);
        if (!key) return std::unexpected(std::move(key).error());
        // What is saved is an API token filed under the OAuth method name: the browser login
        // yields a lasting key, not a pair of access and refresh tokens.
        auto saved = provider_.store()->save_credential(
            std::string(provider_id), provider_.account(), std::string(oauth_method),
            core::provider::Credential::ApiToken{std::move(*key)});
        if (!saved) return std::unexpected(config(std::move(saved).error().message));
        return std::nullopt;
    }

  private:
    std::optional<LoginItem> authorize() {
        // The lambda limits the browser's lifetime to the call to open. Moving out of an optional
        // leaves it engaged, so without the reset next() would enter authorize again.
        auto answer = [&] {
            LoginMethod::Browser browser = std::move(*browser_);
            browser_.reset();  // released once it has answered
            return browser.open(url_);
        }();
        if (!answer) return std::unexpected(config(answer.error().render()));
        auto code = authorization_code(*answer);
        if (!code) return std::unexpected(std::move(code).error());
        // Handing the code over through code_ lets the caller see ExchangingCode before the key
        // request goes out.
        code_ = std::move(*code);
        return LoginStep::ExchangingCode;
    }

    OpenRouter provider_;
    std::string url_;
    std::string verifier_;
    std::optional<LoginMethod::Browser> browser_;
    std::optional<std::string> code_;
};

}  // namespace

std::vector<core::provider::LoginMethodInfo> login_methods() {
    return {{std::string(api_key_method), "OpenRouter API key", false},
            {std::string(oauth_method), "OpenRouter account, which creates an API key", true}};
}

Outcome<core::IteratorPtr<LoginItem>> login(const OpenRouter& provider, const std::string& method,
                                            LoginMethod input) {
    if (method == oauth_method) {
        // The method name and the kind of input are chosen separately by the caller, so a mismatch
        // is reported as a configuration error.
        auto* browser = std::get_if<LoginMethod::Browser>(&input.kind);
        if (browser == nullptr)
            return std::unexpected(config("OpenRouter account login requires OAuth"));
        // The verifier stays in memory: sent once, to the key creation, never shown or stored.
        auto verifier = provider_common::pkce::random(32);
        if (!verifier)
            return std::unexpected(
                config("failed to generate random bytes for the OpenRouter login"));
        // Only the challenge goes into the URL. The server can later check the verifier against
        // it, which ties the key creation to the program that began the login.
        auto url = TRY(authorization_url(provider, provider_common::pkce::challenge(*verifier)));
        return std::make_unique<BrowserLogin>(provider, std::move(url), std::move(*verifier),
                                              std::move(*browser));
    }
    if (method == api_key_method) {
        const auto* secret = std::get_if<LoginMethod::Secret>(&input.kind);
        if (secret == nullptr)
            return std::unexpected(config("OpenRouter API key login requires an API key"));
        // Trimmed before the check, so that the text verified is the same as the text passed on
        // for saving.
        auto key = TRY(api_key_login.trim(secret->text));
        // The check keeps its own copy of the provider, so it does not depend on this instance.
        auto check = [provider](const std::string& key) { return verify(provider, key); };
        return api_key_login.verify(provider.store(), provider.account(), std::move(key),
                                    std::move(check));
    }
    return std::unexpected(
        config(fmt::format("unknown OpenRouter login method `{}` (available: {}, {})", method,
                           api_key_method, oauth_method)));
}

Outcome<std::string> api_key(const OpenRouter& provider) {
    // Reads by account alone, without asking which login method produced the key.
    return api_key_login.load(*provider.store(), provider.account());
}

Outcome<std::string> authorization_url(const OpenRouter& provider, std::string_view challenge) {
    auto url =
        url::with_query(provider.authorization_url(), {{"callback_url", std::string(callback_url)},
                                                       {"code_challenge", std::string(challenge)},
                                                       {"code_challenge_method", "S256"},
                                                       {"key_label", std::string(key_label)}});
    if (!url)
        return std::unexpected(
            config(fmt::format("invalid OpenRouter authorization URL: {}", url.error().render())));
    return std::move(*url);
}

Outcome<std::string> authorization_code(std::string_view answer) {
    std::string_view text = core::text::trim(answer);
    if (text.empty()) return std::unexpected(config("no OpenRouter authorization code was given"));
    std::string callback;
    // A full URL is used as given. `?code=abc` or `code=abc` is joined to callback_url, so both
    // reach the same query parsing below; text without `=` is returned at once as the code.
    if (text.starts_with("http://") || text.starts_with("https://")) {
        callback = std::string(text);
    } else if (text.find('=') != std::string_view::npos) {
        while (text.starts_with('?'))
            text.remove_prefix(1);
        callback = fmt::format("{}?{}", callback_url, text);
    } else {
        return std::string(text);
    }

    auto query = url::query(callback);
    if (!query)
        return std::unexpected(
            config(fmt::format("invalid OpenRouter callback URL: {}", query.error().render())));
    url::Pairs pairs = provider_common::form::parse(*query);
    // An error in the callback is reported before the code is looked for; otherwise a refused
    // login would only say that the code is missing. The description, when present, replaces the
    // short error name.
    if (const std::string* error = provider_common::form::first_value(pairs, "error")) {
        const std::string* description =
            provider_common::form::first_value(pairs, "error_description");
        return std::unexpected(ModelProviderError::Response{fmt::format(
            "OpenRouter authorization failed: {}", description ? *description : *error)});
    }
    const std::string* code = provider_common::form::first_value(pairs, "code");
    // `code=` with nothing after it counts as missing, so no exchange is attempted with an empty
    // code.
    if (code == nullptr || code->empty())
        return std::unexpected(config("OpenRouter callback URL has no code"));
    return *code;
}

Outcome<std::string> create_key(const OpenRouter& provider, const std::string& code,
                                const std::string& verifier) {
    // compact turns both values into quoted and escaped JSON strings, which is why the template
    // has no quotes around them. The doubled braces are fmt's form of literal ones.
    net::http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/auth/keys", provider.base_url());
    request.headers.add("Content-Type", "application/json");
    // Written by hand: the members go in this order.
    request.body = fmt::format(R"({{"code":{},"code_challenge_method":"S256","code_verifier":{}}})",
                               provider_common::json_text::compact(code),
                               provider_common::json_text::compact(verifier));
    auto response = TRY(send(provider.client(), std::move(request)));
    auto created = TRY(openrouter::json(std::move(response), key_form, Values::Hidden));
    // The view points into `created`, so the key is copied into a string on return. A key of
    // blanks alone trims to nothing and is refused.
    std::string_view key = core::text::trim(created.key);
    if (key.empty())
        return std::unexpected(ModelProviderError::Response{"OpenRouter created an empty API key"});
    return std::string(key);
}

Outcome<void> verify(const OpenRouter& provider, const std::string& key) {
    // The outcome rests on send alone: its error is passed on, and anything else accepts the key.
    auto response = send(provider.client(), provider.request_with("GET", "key", key));
    if (!response) return std::unexpected(std::move(response).error());
    return {};  // the body is not read
}

}  // namespace openrouter::auth
