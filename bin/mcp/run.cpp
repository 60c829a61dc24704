/*
 * Carries out the `mcp` subcommands. run picks the handler from the type held in the command;
 * listing and removal work here against the shared store, and the others are passed on to their
 * own namespaces. Errors travel back as results for the caller to show.
 */
#include "bin/mcp/run.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/console/output.hpp"
#include "bin/mcp/add.hpp"
#include "bin/mcp/auth/login.hpp"
#include "bin/mcp/list.hpp"
#include "bin/mcp/search.hpp"
#include "bin/mcp/test.hpp"

namespace korvel::mcp {

namespace {

core::Result<void> list_saved() {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto servers = (*store)->mcp_servers();
    if (!servers) return core::fail(servers.error().message);
    if (servers->empty()) {
        // Having no servers is a success; the hint goes through print_error, apart from the normal
        // output.
        console::print_error(
            fmt::format("No MCP servers are saved (add one with `korvel mcp add`, or find one with "
                        "`korvel mcp search`)\n"));
        return {};
    }
    return list::report(std::move(*servers));
}

core::Result<void> remove(const std::string& name) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto removed = (*store)->remove_mcp_server(name);
    if (!removed) return core::fail(removed.error().message);
    // The outer result tells whether the store worked, the inner value whether a server was
    // removed, so an unknown name is an error of its own.
    if (!*removed) return core::fail(fmt::format("no saved MCP server named `{}`", name));
    console::print(fmt::format("Removed MCP server `{}`\n", name));
    return {};
}

}  // namespace

core::Result<void> run(const Command& command) {
    return std::visit(
        [](const auto& kind) -> core::Result<void> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Command::List>)
                return list_saved();
            else if constexpr (std::is_same_v<K, Command::Remove>)
                return remove(kind.name);
            else if constexpr (std::is_same_v<K, Command::Test>)
                return test::test(kind.name);
            else if constexpr (std::is_same_v<K, Command::Add>)
                return add::add(kind.options);
            else if constexpr (std::is_same_v<K, Command::Search>)
                return search::search(kind.query);
            else if constexpr (std::is_same_v<K, Command::Auth>)
                return auth::login(kind.name, kind.token);
            else {
                // `mcp serve` is dispatched before the commands of saved servers.
                static_assert(std::is_same_v<K, Command::Serve>);
                // The assertion above makes a new alternative without a branch fail to compile;
                // only a serve command passed here at run time reaches the abort.
                std::abort();
            }
        },
        command.kind);
}

}  // namespace korvel::mcp
