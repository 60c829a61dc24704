/*
 * Checks a list of servers by connecting to them, then prints the outcome as aligned rows with the
 * errors apart. report keeps one Status for each server, filled in two steps: first the
 * credential, then what the connection says, matched back by name. Servers whose credential fails
 * are left out of the connection but still get a row. Printing comes last, when the column width
 * is known.
 */
#include "bin/mcp/list.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/console/output.hpp"
#include "bin/mcp/auth/auth.hpp"
#include "core/text.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/mcp.hpp"

namespace korvel::mcp::list {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

// Counts the bytes that do not continue a character: continuation bytes have the form 10xxxxxx, so
// the two bytes C3 A9 of é count as one.
std::size_t scalars(std::string_view text) {
    return std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    });
}

namespace {

// fmt pads by display width, which would give a wide character one space too few.
std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    // The smaller of the two is subtracted because the sizes are unsigned: a text longer than the
    // width gets no padding instead of a huge count.
    result.append(width - std::min(width, scalars(text)), ' ');
    return result;
}

// Authentication is looked at first, since such a status carries a message too and would otherwise
// read as failed.
std::string state(const Status& status) {
    if (status.auth_required) return "auth required";
    if (status.message) return "failed";
    return fmt::format("ok, {} {}", status.tools, status.tools == 1 ? "tool" : "tools");
}

}  // namespace

std::string row(const Status& status, std::size_t width) {
    return fmt::format("{}  {:5}  {}\n", padded(core::text::escape_controls(status.name), width),
                       ::mcp::status::display(status.kind), state(status));
}

core::Result<void> report(std::vector<McpServer> servers) {
    ::mcp::config::Config config;
    std::vector<Status> statuses;
    for (auto& server : servers) {
        // The name is copied here, before the server may be moved into the configuration.
        Status status{server.name, std::nullopt,
                      std::holds_alternative<McpTransport::Http>(server.transport.kind)
                          ? ::mcp::status::TransportKind::Http
                          : ::mcp::status::TransportKind::Stdio};
        if (auto applied = auth::apply(server); applied) {
            config.insert(std::move(server));
        } else {
            status.message = applied.error().render();
            status.auth_required = true;
        }
        statuses.push_back(std::move(status));
    }
    {
        auto connected = ::mcp::Mcp::connect(config);
        for (auto& status : statuses) {
            std::vector<std::string> messages;
            for (const auto& warning : connected.warnings)
                if (warning.server == status.name) messages.push_back(warning.message);
            // A warning makes the server count as failed even if it connected, because state and
            // the final count go by the message.
            if (!messages.empty()) status.message = fmt::format("{}", fmt::join(messages, "; "));
            for (const auto& server : connected.state->list_servers())
                if (const auto* up =
                        std::get_if<::mcp::status::Outcome::Connected>(&server.outcome.kind);
                    up && server.name == status.name)
                    status.tools = up->tools.size();
            if (connected.state->requires_authentication(status.name)) {
                status.auth_required = true;
                status.message = fmt::format(
                    "authentication required; run `korvel mcp auth {}` (or add --token to use an "
                    "API key)",
                    status.name);
            }
        }
    }  // the servers are closed before anything is printed

    std::size_t failed = 0;
    std::size_t width = 0;
    // Measured on the escaped name, as row prints it; escaping can change its length.
    for (const auto& status : statuses)
        width = std::max(width, scalars(core::text::escape_controls(status.name)));
    for (const auto& status : statuses) {
        console::print(row(status, width));
        if (!status.message) continue;
        console::print_error(fmt::format("MCP server `{}`: {}\n",
                                         core::text::escape_controls(status.name),
                                         core::text::escape_controls(*status.message)));
        ++failed;
    }
    if (failed == 0) return {};
    return core::fail(
        fmt::format("{} MCP {} failed the check", failed, failed == 1 ? "server" : "servers"));
}

}  // namespace korvel::mcp::list
