/*
 * Checks that a credential still belongs to its server's address and renews OAuth tokens shortly
 * before they expire. `apply` compares addresses through `resource` and passes an expiring token
 * to `refresh_locked`, which takes a file lock, reads the store again and refreshes only if the
 * token found there is still expiring. The caller's record is changed in place, and `save` writes
 * renewed tokens back. The lock has to cover everything from that second read to the write, or two
 * processes could both refresh with the same token.
 */
#include "bin/mcp/auth/auth.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/mcp/auth/oauth/oauth.hpp"
#include "bin/store/data_folder.hpp"
#include "core/text.hpp"
#include "extensions/mcp/config.hpp"
#include "net/url.hpp"
#include "platform/file_lock.hpp"

namespace korvel::mcp::auth {

namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpOAuth;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

// With no margin, a token could pass the check and run out before the request that carries it
// arrives.
constexpr auto refresh_margin = std::chrono::seconds(60);

// The hint that ends every message asking the user to log in again.
std::string authenticate_hint(std::string_view name) {
    return fmt::format("run `korvel mcp auth {}` to authenticate", name);
}

// Expects a credential to be either a bearer token or OAuth; a further kind would make `std::get`
// throw. The reference points into `credential`.
const std::string& resource_of(const McpCredential& credential) {
    if (const auto* bearer = std::get_if<McpCredential::Bearer>(&credential.kind))
        return bearer->resource;
    return std::get<McpOAuth>(credential.kind).resource;
}

core::Result<std::vector<McpServer>> listed() {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto servers = (*store)->mcp_servers();
    if (!servers) return core::fail(servers.error().message);
    return std::move(*servers);
}

// Under the lock: the stored credential when another process refreshed it meanwhile, else the
// record's own.
core::Result<McpOAuth> current(const McpServer& server, const McpOAuth& own) {
    auto servers = TRY(listed());
    for (const auto& stored : servers) {
        if (stored.name != server.name || !stored.credential) continue;
        const auto* oauth = std::get_if<McpOAuth>(&stored.credential->kind);
        // The address must match too, so a login made meanwhile for another URL is not taken over.
        // If nothing fits, the caller's own tokens are used.
        if (oauth && oauth->resource == own.resource) return *oauth;
    }
    return own;
}

core::Result<void> refresh_locked(McpServer& server, const McpOAuth& own) {
    auto folder = korvel::store::data_folder();
    if (!folder) return core::fail(folder.error());
    const auto path = (*folder)->path() / "mcp-refresh.lock";
    // The handle stays a local of the whole function, so it is still open when `save` runs at the
    // end.
    auto file = platform::file_lock::LockFile::open_in(**folder, "mcp-refresh.lock");
    if (!file) return core::fail(korvel::store::refusal(file.error()));
    if (auto locked = file->lock(); !locked)
        return core::fail(
            fmt::format("cannot lock {}: {}", path.string(), locked.error().message()));
    auto taken = TRY(current(server, own));
    // Checked again because another process may have refreshed while this one waited for the lock.
    // Its tokens came from the store, so they need no saving.
    if (!expiring(taken.expires_at)) {
        server.credential = McpCredential{std::move(taken)};
        return {};
    }
    auto renewed = oauth::refresh(taken);
    if (!renewed)
        return core::fail(
            fmt::format("{}; {}", renewed.error().render(), authenticate_hint(server.name)));
    // Set before saving, since `save` writes the whole record.
    server.credential = McpCredential{std::move(*renewed)};
    return save(server);
}

}  // namespace

core::Result<std::string> resource(const McpServer& server) {
    const auto* http = std::get_if<McpTransport::Http>(&server.transport.kind);
    if (!http)
        return core::fail(
            "only HTTP MCP servers support authentication; use --env for local servers");
    // The headers are left out so that only variables in the URL are expanded; the address does
    // not depend on them.
    auto expanded = ::mcp::config::expanded(McpTransport{McpTransport::Http{http->url, {}}});
    if (!expanded) return core::fail(expanded.error().display());
    auto url = net::url::Url::parse(std::get<McpTransport::Http>(expanded->kind).url);
    if (!url) return core::fail("invalid MCP server URL");
    // `apply` compares this text exactly, so logins and later checks must both obtain it here.
    return url->normalized();
}

// With `now` at 12:00:00, an expiry at 12:01:00 counts as expiring and one at 12:01:01 does not. A
// token without an expiry is never refreshed ahead of time.
bool expiring(const std::optional<core::Time>& expires_at, core::Time now) {
    return expires_at && *expires_at <= now + refresh_margin;
}

bool expiring(const std::optional<core::Time>& expires_at) {
    return expiring(expires_at, std::chrono::system_clock::now());
}

core::Result<void> apply(McpServer& server) {
    if (!server.credential) return {};
    auto address = TRY(resource(server));
    // This comes before the expiry check, so tokens bound to another address are refused without a
    // refresh request.
    if (resource_of(*server.credential) != address)
        return core::fail(fmt::format("the server URL changed since authentication; {}",
                                      authenticate_hint(server.name)));
    const auto* oauth = std::get_if<McpOAuth>(&server.credential->kind);
    if (!oauth || !expiring(oauth->expires_at)) return {};
    // A copy, because `oauth` points into the credential that `refresh_locked` replaces.
    const McpOAuth own = *oauth;
    return refresh_locked(server, own);
}

core::Result<std::string> bearer(std::string_view entered) {
    const auto token = core::text::trim(entered);
    if (token.empty()) return core::fail("the MCP token is empty");
    // The unsigned type matters: as a signed char, a byte above 0x7F would be negative and fail
    // the `< 0x20` test. A tab inside the token is allowed.
    for (const unsigned char byte : token)
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return core::fail("the MCP token contains invalid HTTP header characters");
    return std::string(token);
}

core::Result<void> save(const McpServer& server) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto existed = (*store)->update_mcp_server(server.name, server);
    if (!existed) return core::fail(existed.error().message);
    // Updates only, unlike the `save` of the add command: a server removed in the meantime is
    // reported, not created again.
    if (!*existed)
        return core::fail(fmt::format("MCP server `{}` is no longer saved", server.name));
    return {};
}

}  // namespace korvel::mcp::auth
