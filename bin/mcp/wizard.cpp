#include "bin/mcp/wizard.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "bin/console/prompt/input.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/select.hpp"
#include "bin/mcp/add.hpp"
#include "bin/mcp/auth/login.hpp"
#include "bin/mcp/test.hpp"
#include "extensions/mcp/catalog/catalog.hpp"

namespace korvel::mcp::add {

namespace {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
namespace prompt = console::prompt;

constexpr std::string_view cancelled = "MCP server setup was cancelled";

core::Result<std::size_t> choose(std::string label,
                                 const std::vector<prompt::select::Item>& items) {
    auto chosen = prompt::select::Select{std::move(label), items}.run();
    if (!chosen) return core::fail(prompt::error(chosen.error()));
    if (!*chosen) return core::fail(std::string(cancelled));
    return **chosen;
}

core::Result<void> catalog_server(const ::mcp::catalog::CatalogEntry& entry) {
    console::print_error(fmt::format("  {}\n", ::mcp::catalog::location(entry.server)));
    TRY_VOID(save(entry.server));
    if (entry.supports_oauth) {
        if (prompt::is_interactive()) return auth::login(entry.identifier, false);
        console::print_error(fmt::format("{} supports OAuth; log in with `korvel mcp auth {}`\n",
                                         entry.name, entry.identifier));
    }
    return test::test(entry.identifier);
}

core::Result<void> custom_server() {
    auto server_name = TRY(name(TRY(ask("Name", "such as files or tracker"))));
    const std::vector<prompt::select::Item> transports{
        {"Remote URL", "a Streamable HTTP endpoint"},
        {"Local command", "a process that speaks over standard input and output"}};
    const bool remote = TRY(choose("Transport", transports)) == 0;
    auto transport =
        remote ? TRY(http(TRY(ask("URL", "https://example.com/mcp")), {}))
               : TRY(stdio(TRY(ask("Command", "npx -y @modelcontextprotocol/server-filesystem .")),
                           std::nullopt));
    TRY_VOID(save(McpServer{server_name, std::move(transport), core::store::mcp::ProtocolEra::Auto,
                            core::Duration::from_millis(60000), std::nullopt}));
    if (remote)
        console::print_error(fmt::format(
            "Log in with `korvel mcp auth {}`, or `korvel mcp auth {} --token` for an API "
            "key, if it requires authentication\n",
            server_name, server_name));
    return test::test(server_name);
}

}  // namespace

core::Result<std::string> ask(std::string_view title, std::string_view example) {
    auto answer = prompt::input::Input{std::string(title), std::string(example)}.run();
    if (!answer) return core::fail(prompt::error(answer.error()));
    if (!*answer) return core::fail(std::string(cancelled));
    return std::move(**answer);
}

core::Result<void> wizard() {
    if (!prompt::is_interactive())
        return core::fail(
            "give a server name, with --url or --command for a custom server; `korvel mcp search` "
            "lists the servers that need only their name");
    const auto& catalog = ::mcp::catalog::Catalog::bundled();
    std::vector<prompt::select::Item> items{{"Custom server", "a remote URL or a local command"}};
    for (const auto& entry : catalog.entries())
        items.push_back({entry.name, entry.supports_oauth
                                         ? fmt::format("{} \u00b7 oauth", entry.identifier)
                                         : entry.identifier});
    const auto chosen = TRY(choose("MCP server", items));
    if (chosen == 0) return custom_server();
    return catalog_server(catalog.entries()[chosen - 1]);
}

}  // namespace korvel::mcp::add
