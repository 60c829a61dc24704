#include "bin/auth/list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "bin/auth/write.hpp"
#include "bin/console/console.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/console/style.hpp"
#include "bin/provider/account.hpp"
#include "bin/store/shared.hpp"
#include "core/text.hpp"

namespace korvel::auth::list {

namespace {

struct Row {
    std::string identifier;
    std::string method;
    std::string description;
    bool usable = true;
};

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Padded by characters: fmt's width counts some characters as two columns.
std::string padded(const std::string& text, std::size_t width) {
    std::size_t count = characters(text);
    return count >= width ? text : text + std::string(width - count, ' ');
}

struct Key {
    std::string provider;
    std::optional<std::string> name;
};

Key key_of(const std::string& identifier) {
    auto at = identifier.find('@');
    if (at == std::string::npos) return {identifier, std::nullopt};
    return {identifier.substr(at + 1), identifier.substr(0, at)};
}

bool before(const Row& a, const Row& b) {
    auto ka = key_of(a.identifier), kb = key_of(b.identifier);
    if (ka.provider != kb.provider) return ka.provider < kb.provider;
    return ka.name < kb.name;  // none (the default account) sorts first
}

}  // namespace

std::string remaining(long long seconds) {
    long long units[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60};
    const char* names[] = {"d", "h", "m"};
    std::size_t first = 0;
    while (first < 3 && units[first] == 0)
        ++first;
    if (first == 3) return "less than a minute";
    std::string out = fmt::format("{}{}", units[first], names[first]);
    if (first + 1 < 3 && units[first + 1] != 0)
        out += fmt::format(" {}{}", units[first + 1], names[first + 1]);
    return out;
}

Description describe(const core::provider::Credential& credential, core::Time now) {
    using core::provider::Credential;
    if (const auto* key = std::get_if<Credential::ApiToken>(&credential.kind)) {
        auto masked = console::prompt::secret::mask(key->token);
        return {masked ? fmt::format("API key {}", *masked) : "API key", true};
    }
    const auto& oauth = std::get<Credential::OAuth>(credential.kind);
    if (!oauth.expires_at) return {"OAuth token", true};
    if (*oauth.expires_at >= now) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(*oauth.expires_at - now);
        return {fmt::format("OAuth token, expires in {}", remaining(left.count())), true};
    }
    if (oauth.refresh_token)
        return {"OAuth token, expired and refreshed on the next request", true};
    return {"OAuth token, expired", false};
}

core::Result<void> list() {
    auto saved = store::credentials();
    if (!saved) return core::fail(saved.error());
    auto now = std::chrono::system_clock::now();
    std::vector<Row> rows;
    for (const auto& credential : *saved) {
        auto entry = provider::find(credential.provider);
        if (entry && !(*entry)->is_stored()) continue;
        auto description = describe(credential.credential, now);
        // The names and the method come from the store: their control characters are shown
        // escaped.
        rows.push_back({core::text::escape_controls(
                            provider::account::qualified(credential.provider, credential.account)),
                        core::text::escape_controls(credential.method.value_or("-")),
                        core::text::escape_controls(description.text), description.usable});
    }
    auto unreadable = store::unreadable_credentials();
    if (!unreadable) return core::fail(unreadable.error());
    for (const auto& credential : *unreadable) {
        auto entry = provider::find(credential.provider);
        if (entry && !(*entry)->is_stored()) continue;
        auto id = core::text::escape_controls(
            provider::account::qualified(credential.provider, credential.account));
        rows.push_back(
            {id, core::text::escape_controls(credential.method.value_or("-")),
             fmt::format("cannot be read ({}); remove it with `korvel auth logout --provider {}`",
                         core::text::escape_controls(credential.reason), id),
             false});
    }
    for (const auto& entry : provider::providers()) {
        if (entry.is_stored()) continue;
        for (const auto& account : TRY(entry.known_accounts())) {
            auto id = core::text::escape_controls(account.identifier());
            auto configured = account.is_configured();
            if (!configured) {
                // A login that cannot be read (a tool whose status says nothing we can read)
                // hides no other row.
                std::string reason = configured.error().render();
                if (std::string prefix = account.identifier() + ": "; reason.starts_with(prefix))
                    reason.erase(0, prefix.size());
                rows.push_back(
                    {id, entry.is_local() ? "local" : "external",
                     fmt::format("cannot be read ({})", core::text::escape_controls(reason)),
                     false});
                continue;
            }
            if (!*configured) continue;
            if (entry.is_local())
                rows.push_back({id, "local", "server is running and needs no login", true});
            else
                rows.push_back(
                    {id, "external",
                     fmt::format("managed by its CLI (log out with `korvel auth logout {}`)",
                                 fmt::format("--provider {}", id)),
                     true});
        }
    }
    if (rows.empty()) {
        write_err("No provider is logged in (log in with `korvel auth login`)\n");
        return {};
    }
    std::stable_sort(rows.begin(), rows.end(), before);
    std::size_t id_width = 0, method_width = 0;
    for (const auto& row : rows) {
        id_width = std::max(id_width, characters(row.identifier));
        method_width = std::max(method_width, characters(row.method));
    }
    using namespace console::style;
    bool painted = console::streams().output;
    std::string text;
    for (const auto& row : rows) {
        auto id = padded(row.identifier, id_width);
        auto method = padded(row.method, method_width);
        if (painted)
            text +=
                fmt::format("{} {}  {}  {}\n",
                            row.usable ? colored(success).paint("✔") : colored(failure).paint("✖"),
                            Style{.bold = true}.paint(id),
                            row.method == "-" ? Style{.dim = true}.paint(method)
                                              : colored(accent).paint(method),
                            Style{.dim = true}.paint(row.description));
        else
            text += fmt::format("{}  {}  {}\n", id, method, row.description);
    }
    write_out(text);
    return {};
}

}  // namespace korvel::auth::list
