#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/read.hpp"
#include "core/provider.hpp"
#include "core/store.hpp"
#include "stores/local/error.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/sqlite.hpp"

// Saved provider credentials: one sealed JSON text per provider account in `credentials`.
namespace local::credentials {

struct ApiToken {
    std::string token;
};
struct OAuth {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;  // whole seconds since the epoch
};
using Stored = std::variant<ApiToken, OAuth>;

namespace json = core::json;

inline constexpr auto form = json::family<Stored>(
    "internally tagged enum Stored", "",
    json::alternative("api_token",
                      json::record<ApiToken>("struct variant Stored::ApiToken",
                                             json::required("token", &ApiToken::token, json::text))
                          .with_length_text("struct variant Stored::ApiToken with 1 element")),
    json::alternative(
        "oauth",
        json::record<OAuth>("struct variant Stored::OAuth",
                            json::required("access_token", &OAuth::access_token, json::text),
                            json::optional("refresh_token", &OAuth::refresh_token, json::text),
                            json::optional("expires_at", &OAuth::expires_at, json::u64))));

// The fault of a read of a text that holds secrets (read with strings hidden): the path of the
// member, then the message, which names the kinds found and expected but no string value.
std::string secret_fault(const core::json::Fault& fault);

Stored to_stored(const core::provider::Credential& credential);
// The credential that a stored column value holds (sealed, or a plain JSON object).
Result<core::provider::Credential> decode(std::string_view provider, std::string_view stored,
                                          const seal::Sealer& sealer);

struct Listing {
    std::vector<core::store::SavedCredential> readable;
    std::vector<core::store::UnreadableCredential> unreadable;
};

// Every saved credential, those that do not decode apart with the reason.
Result<Listing> list(sqlite::Connection& db, const seal::Sealer& sealer);
Result<std::optional<core::provider::Credential>> load(sqlite::Connection& db,
                                                       const std::string& provider,
                                                       const std::optional<std::string>& account,
                                                       const seal::Sealer& sealer);
Result<void> save(sqlite::Connection& db, const std::string& provider,
                  const std::optional<std::string>& account,
                  const std::optional<std::string>& method,
                  const core::provider::Credential& credential, const seal::Sealer& sealer);
Result<bool> remove(sqlite::Connection& db, const std::string& provider,
                    const std::optional<std::string>& account);

}  // namespace local::credentials
