/*
 * Turns a saved server entry into a ready transport. Environment references are resolved first,
 * then the transport kind picks the path: a standard-I/O server is spawned, while an HTTP one has
 * its URL and headers checked without sending anything. A saved credential joins the headers only
 * after its recorded resource has matched the configured URL. The first step that fails returns
 * its error and no transport.
 */
#include "extensions/mcp/transport/open.hpp"

#include <fmt/format.h>

#include "core/variant.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/transport/http/http.hpp"
#include "extensions/mcp/transport/stdio/stdio.hpp"
#include "net/http_headers.hpp"
#include "net/url.hpp"

namespace mcp::transport {

namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

const std::string& token_of(const McpCredential& credential) {
    if (auto* bearer = std::get_if<McpCredential::Bearer>(&credential.kind)) return bearer->token;
    // `std::get` throws `std::bad_variant_access` for any other alternative, so a third credential
    // kind would need its own branch both here and in `resource_of`.
    return std::get<core::store::mcp::McpOAuth>(credential.kind).access_token;
}

const std::string& resource_of(const McpCredential& credential) {
    if (auto* bearer = std::get_if<McpCredential::Bearer>(&credential.kind))
        return bearer->resource;
    return std::get<core::store::mcp::McpOAuth>(credential.kind).resource;
}

std::expected<std::unique_ptr<Transport>, error::Error> open_http(McpTransport::Http http,
                                                                  const McpServer& server) {
    if (server.credential) {
        // Parsed only for the comparison below. The stored resource is compared as it stands, so
        // it has to be saved in normalized form already; without a credential, a bad URL is left
        // for `Http::create` to report.
        auto url = net::url::Url::parse(http.url);
        if (!url)
            return std::unexpected(error::Error::Config{fmt::format(
                "invalid MCP server URL `{}`: {}", net::url::masked(http.url), url.error())});
        // A token sent to another server would hand that server the user's access.
        if (url->normalized() != resource_of(*server.credential))
            return std::unexpected(
                error::Error::Config{"the credential was issued for another MCP server URL"});
        // Assigning to `Authorization` alone would leave a configured `authorization` in place as
        // a second entry, since the keys differ as strings.
        std::erase_if(http.headers, [](const auto& header) {
            return net::http::same_name(header.first, "authorization");
        });
        http.headers["Authorization"] = "Bearer " + token_of(*server.credential);
    }
    auto transport = TRY(http::Http::create(http.url, http.headers));
    return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace

std::expected<std::unique_ptr<Transport>, error::Error> open(const McpServer& server,
                                                             core::Duration shutdown_grace) {
    auto expanded = TRY(config::expanded(server.transport));
    if (auto* stdio = std::get_if<McpTransport::Stdio>(&expanded.kind)) {
        auto transport = TRY(stdio::Stdio::spawn(std::move(stdio->command), std::move(stdio->args),
                                                 std::move(stdio->env), std::move(stdio->cwd),
                                                 server.timeout, shutdown_grace));
        return std::unique_ptr<Transport>(std::move(transport));
    }
    // Whatever is not standard I/O has to be HTTP here. Only the transport comes from the expanded
    // copy; the credential is read from `server`.
    return open_http(std::get<McpTransport::Http>(std::move(expanded.kind)), server);
}

}  // namespace mcp::transport
