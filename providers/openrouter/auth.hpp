#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/iterator.hpp"
#include "core/provider.hpp"
#include "providers/common/api_key.hpp"
#include "providers/openrouter/openrouter.hpp"

// The OpenRouter logins: a typed API key, verified before it is saved, or a browser login (PKCE
// with a loopback callback) after which the service creates a key for the program. Either way the
// store keeps an API token. No key and no verifier ever appears in an error.
namespace openrouter::auth {

inline constexpr provider_common::auth::ApiKey api_key_login{"openrouter", "OpenRouter"};
inline constexpr std::string_view api_key_method = "api-key";
inline constexpr std::string_view oauth_method = "oauth";
// Where the browser is sent back; the login command listens there.
inline constexpr std::string_view callback_url = "http://localhost:1456/callback";
inline constexpr std::string_view key_label = "korvel";

std::vector<core::provider::LoginMethodInfo> login_methods();

// The login steps of the method; nothing is sent before the first pull. The steps keep their
// own copy of the provider.
Outcome<core::IteratorPtr<core::provider::LoginItem>> login(const OpenRouter& provider,
                                                            const std::string& method,
                                                            core::provider::LoginMethod input);

// The saved key of the provider's account.
Outcome<std::string> api_key(const OpenRouter& provider);

// The authorization page with the callback, the challenge and the key label in its query.
Outcome<std::string> authorization_url(const OpenRouter& provider, std::string_view challenge);

// The code in the authorizer's answer: the URL the browser was sent to, a query string or a
// bare code.
Outcome<std::string> authorization_code(std::string_view answer);

// Exchanges the code for a new key.
Outcome<std::string> create_key(const OpenRouter& provider, const std::string& code,
                                const std::string& verifier);

// One request with the typed key; any successful answer accepts it.
Outcome<void> verify(const OpenRouter& provider, const std::string& key);

}  // namespace openrouter::auth
