#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"
#include "core/time.hpp"
#include "providers/openai/errors.hpp"
#include "providers/openai/url.hpp"

namespace openai {
class OpenAi;
}

// The ChatGPT login (OAuth 2.0 authorization code with PKCE and a loopback redirect), the
// stored OAuth credential and the refresh of its tokens. No token or verifier ever appears in
// an error.
namespace openai::oauth {

// The Codex command line's public client; the authorization server knows the redirect below.
inline constexpr std::string_view client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
inline constexpr std::string_view redirect_uri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view scope = "openid profile email offline_access";
inline constexpr std::string_view method_id = "chatgpt";

// A token is renewed once it expires within this margin.
inline constexpr std::chrono::seconds expiry_margin{60};

// The token endpoint's answer.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;  // seconds
};

// A failed token request with the OAuth error code, when the server named one.
struct TokenError {
    std::optional<std::string> code;
    Error error;
};

// The OAuth credential as loaded.
struct Stored {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<core::Time> expires_at;
};

std::vector<core::provider::LoginMethodInfo> login_methods();

// The login steps: the first pull runs the browser authorizer and yields the code exchange step,
// the second exchanges the code and saves the credential. Nothing is sent before the first pull.
// The steps borrow the provider.
Outcome<core::IteratorPtr<core::provider::LoginItem>> login(const OpenAi& provider,
                                                            const std::string& method,
                                                            core::provider::LoginMethod request);

// "{authorization URL}/oauth/authorize" with the ten query pairs of the request.
Outcome<std::string> authorization_url(const OpenAi& provider, std::string_view state,
                                       std::string_view challenge);

// The code in what the authorizer returned: a redirect URL, a query string or a bare code.
Outcome<std::string> authorization_code(std::string_view answer, std::string_view state);

// One POST of the form to "{authorization URL}/oauth/token".
std::expected<Tokens, TokenError> request_tokens(const OpenAi& provider, const url::Pairs& form);

// The credential to store for new tokens; `fallback` is kept when no refresh token came.
Outcome<core::provider::Credential> credential(const Tokens& tokens,
                                               std::optional<std::string> fallback, core::Time now);

// Whether a token with this expiry must be renewed at `now`.
bool expiring(const std::optional<core::Time>& expires_at, core::Time now);

// The account's OAuth credential.
Outcome<Stored> load(const OpenAi& provider);

// Stores the credential under the provider's account; a method of none keeps the stored one.
Outcome<void> save(const OpenAi& provider, const std::optional<std::string>& method,
                   const core::provider::Credential& credential);

// The access token to send, renewed first when it is about to expire.
Outcome<std::string> access_token(const OpenAi& provider);

// A usable token in place of `stale`; none when there is no refresh token. Refreshes of one
// account are serialised in the process, and a caller that waited finds the new token.
Outcome<std::optional<std::string>> refresh(const OpenAi& provider, const std::string& stale);

}  // namespace openai::oauth
