/*
 * Keeps provider credentials as JSON text in the `credentials` table, one row for each pair of
 * provider and account. save() converts the credential with to_stored(), writes it by the shared
 * `form`, seals the text and inserts or updates the row. load() and list() fetch the column and
 * pass it to decode(), which reverses those steps. decode() also accepts plain JSON, but save()
 * writes sealed text only.
 */
#include "stores/local/credentials.hpp"

#include <fmt/core.h>

#include "stores/local/time.hpp"

namespace local::credentials {

namespace {

using core::provider::Credential;

// Whole seconds since the epoch, the fraction dropped; 0 before the epoch.
std::uint64_t seconds(core::Time time) {
    auto since = local::time::encode(time);
    return since < 0 ? 0 : static_cast<std::uint64_t>(since / 1'000'000'000);
}

// A missing account needs a real text, since in SQL NULL does not equal NULL: lookups by `account
// = ?2` would miss the row and ON CONFLICT would not notice a duplicate. list() turns an empty
// column back into no account.
std::string account_text(const std::optional<std::string>& account) {
    return account.value_or("");
}

}  // namespace

// Builds the member's path from its segments: a key adds a dot unless it comes first, an index
// adds brackets. The segments `a`, 2, `b` become `a[2].b`.
std::string secret_fault(const core::json::Fault& fault) {
    if (fault.path.empty()) return fault.render();
    std::string member;
    for (const auto& segment : fault.path) {
        if (auto* key = std::get_if<std::string>(&segment)) {
            if (!member.empty()) member += '.';
            member += *key;
        } else {
            member += fmt::format("[{}]", std::get<std::size_t>(segment));
        }
    }
    return fmt::format("{}: {}", member, fault.render());
}

Stored to_stored(const Credential& credential) {
    if (auto* token = std::get_if<Credential::ApiToken>(&credential.kind)) {
        return ApiToken{token->token};
    }
    const auto& oauth = std::get<Credential::OAuth>(credential.kind);
    std::optional<std::uint64_t> expires;
    // An expiry 12.9 seconds after the epoch is saved as 12, so the loaded credential expires
    // slightly earlier than the one saved.
    if (oauth.expires_at) expires = seconds(*oauth.expires_at);
    return OAuth{oauth.access_token, oauth.refresh_token, expires};
}

Result<Credential> decode(std::string_view provider, std::string_view stored,
                          const seal::Sealer& sealer) {
    auto invalid = [&](const std::string& why) {
        return fail(fmt::format("invalid credential of `{}`: {}", provider, why));
    };
    std::string text(stored);
    if (!seal::is_plain(stored)) {
        auto unsealed = sealer.unseal(stored);
        if (!unsealed) return invalid(unsealed.error().render());
        text = std::move(*unsealed);
    }
    // Its strings are secrets: a fault names the member and the kinds, never the value.
    auto read = json::read_text(form, text, json::Reader::Strings::Hidden);
    if (!read) return invalid(secret_fault(read.error()));
    if (auto* token = std::get_if<ApiToken>(&*read)) return Credential::ApiToken{token->token};
    auto& oauth = std::get<OAuth>(*read);
    std::optional<core::Time> expires;
    if (oauth.expires_at) {
        // The largest number of whole seconds whose nanoseconds still fit a signed 64-bit count:
        // 9223372036 passes, 9223372037 is refused before the time is computed.
        constexpr std::uint64_t latest = INT64_MAX / 1'000'000'000;
        if (*oauth.expires_at > latest) {
            return invalid(
                fmt::format("the expiry {} lies beyond the supported times", *oauth.expires_at));
        }
        expires = core::Time{} + std::chrono::seconds(*oauth.expires_at);
    }
    return Credential::OAuth{std::move(oauth.access_token), std::move(oauth.refresh_token),
                             expires};
}

Result<Listing> list(sqlite::Connection& db, const seal::Sealer& sealer) {
    auto statement = TRY(db.prepare(
        "SELECT provider, account, method, credential FROM credentials ORDER BY provider, "
        "account"));
    Listing listing;
    while (TRY(statement.step())) {
        auto provider = TRY(statement.text(0));
        auto account = TRY(statement.text(1));
        auto method = TRY(statement.optional_text(2));
        auto stored = TRY(statement.text(3));
        // A row that does not decode goes to `unreadable` with its reason and the loop goes on,
        // while a database error ends the whole listing through TRY. This call must come before
        // the moves below, which empty `provider`.
        auto credential = decode(provider, stored, sealer);
        std::optional<std::string> named;
        if (!account.empty()) named = std::move(account);
        if (credential)
            listing.readable.push_back(
                {std::move(provider), std::move(named), std::move(method), std::move(*credential)});
        else
            listing.unreadable.push_back({std::move(provider), std::move(named), std::move(method),
                                          credential.error().text()});
    }
    return listing;
}

Result<std::optional<Credential>> load(sqlite::Connection& db, const std::string& provider,
                                       const std::optional<std::string>& account,
                                       const seal::Sealer& sealer) {
    auto stored =
        db.read_text("SELECT credential FROM credentials WHERE provider = ?1 AND account = ?2",
                     {provider, account_text(account)});
    if (!stored) {
        // No row means that nothing is saved, which is not an error; a row that fails to decode is
        // one, so callers can tell the two apart.
        if (stored.error().no_rows()) return std::nullopt;
        return std::unexpected(std::move(stored).error());
    }
    return TRY(decode(provider, *stored, sealer));
}

Result<void> save(sqlite::Connection& db, const std::string& provider,
                  const std::optional<std::string>& account,
                  const std::optional<std::string>& method, const Credential& credential,
                  const seal::Sealer& sealer) {
    auto cannot = [&](const std::string& why) {
        return fail(fmt::format("cannot encode the credential of `{}`: {}", provider, why));
    };
    // Encoding and sealing come before the statement, so a failure in either leaves the saved row
    // as it was.
    auto text = json::write_text(form, to_stored(credential));
    if (!text) return cannot(text.error().render());
    auto sealed = sealer.seal(*text);
    if (!sealed) return cannot(sealed.error().render());
    // Stays NULL without a method, which coalesce() in the update relies on: the method already
    // stored is then kept, while a given one replaces it.
    sqlite::Value stored_method = nullptr;
    if (method) stored_method = *method;
    TRY(db.run(
        "INSERT INTO credentials (provider, account, method, credential) VALUES (?1, ?2, ?3, "
        "?4)\nON CONFLICT (provider, account) DO UPDATE SET method = coalesce(excluded.method, "
        "method), credential = excluded.credential",
        {provider, account_text(account), std::move(stored_method), std::move(*sealed)}));
    return {};
}

Result<bool> remove(sqlite::Connection& db, const std::string& provider,
                    const std::optional<std::string>& account) {
    auto changed = TRY(db.run("DELETE FROM credentials WHERE provider = ?1 AND account = ?2",
                              {provider, account_text(account)}));
    // Deleting a credential that is not there is no error; it gives false.
    return changed > 0;
}

}  // namespace local::credentials
