/*
 * Obtains a credential for a saved HTTP server and stores it with the record. `login` finds the
 * server and works out the address the credential is bound to, then either tries an entered token
 * on a real connection or runs a browser login that returns to a loopback port. Both ways meet in
 * a single save at the end, so a refused or cancelled attempt leaves the stored record unchanged.
 */
#include "bin/mcp/auth/login.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/auth/authorize.hpp"
#include "bin/console/output.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/mcp/auth/auth.hpp"
#include "bin/mcp/auth/oauth/oauth.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/mcp.hpp"
#include "platform/tcp.hpp"

namespace korvel::mcp::auth {

namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

// Covers ASCII only and, unlike `std::tolower`, does not depend on the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

core::Result<McpServer> find(const std::string& name) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto servers = (*store)->mcp_servers();
    if (!servers) return core::fail(servers.error().message);
    for (auto& server : *servers)
        if (server.name == name) return std::move(server);
    return core::fail(fmt::format("no saved MCP server named `{}`", name));
}

// Only the test connection's outcome decides: a server that connects keeps the token even when
// one of its tool definitions draws a warning.
core::Result<McpCredential> entered_token(const McpServer& server, const std::string& address) {
    auto entered = TRY(console::prompt::secret::read("MCP API key or bearer token"));
    auto token = TRY(bearer(entered));
    McpCredential credential{McpCredential::Bearer{address, std::move(token)}};
    // The token is tried on a copy; the caller's record gets it only after it has been accepted.
    auto trial = server;
    trial.credential = credential;
    ::mcp::config::Config config;
    config.insert(std::move(trial));
    const auto connected = ::mcp::Mcp::connect(config);
    const auto statuses = connected.state->list_servers();
    // The configuration holds just this one server, so the first status is its outcome. The empty
    // test guards `front()`.
    const bool accepted =
        !statuses.empty() &&
        std::holds_alternative<::mcp::status::Outcome::Connected>(statuses.front().outcome.kind);
    if (!accepted)
        return core::fail(fmt::format(
            "could not authenticate MCP server `{}`; the token was not saved", server.name));
    return credential;
}

core::Result<McpCredential> browser_login(const std::string& address) {
    // Opened before the flow begins, because the redirect address must name the port that is
    // actually bound.
    auto listener = platform::tcp::Listener::loopback();
    if (!listener)
        return core::fail(
            fmt::format("cannot listen for the OAuth callback: {}", listener.error().message()));
    const auto redirect = fmt::format("http://127.0.0.1:{}/auth/callback", listener->port());
    auto flow = TRY(oauth::begin(address, redirect));
    bool cancelled = false;
    // The bound listener itself is handed over, so the port in the redirect address is not given
    // up in between.
    const auto callback = korvel::auth::authorize::authorize_bound(flow.authorization_url,
                                                                   cancelled, std::move(*listener));
    // Tested before `callback` is used, so a cancelled login never reaches the token exchange.
    if (cancelled) return core::fail("MCP authentication was cancelled");
    auto credential = TRY(std::move(flow).complete(callback));
    return McpCredential{std::move(credential)};
}

}  // namespace

core::Result<void> login(const std::string& name, bool token) {
    auto server = TRY(find(name));
    // Fails for a local server, so the user is not asked for a token or sent to a browser in vain.
    const auto address = TRY(resource(server));
    auto credential = token ? TRY(entered_token(server, address)) : TRY(browser_login(address));
    if (auto* http = std::get_if<McpTransport::Http>(&server.transport.kind))
        std::erase_if(http->headers, [](const auto& header) {
            // Removes an `Authorization` header in any letter case, so that it cannot compete with
            // the new credential. Only `a` is lowered, so the literal must stay in lower case;
            // lengths are compared too, so a longer name is kept.
            return std::ranges::equal(header.first, std::string_view("authorization"),
                                      [](char a, char b) { return ascii_lower(a) == b; });
        });
    server.credential = std::move(credential);
    TRY_VOID(save(server));
    console::print(fmt::format("Authenticated MCP server `{}`\n", name));
    return {};
}

}  // namespace korvel::mcp::auth
