/*
 * Drives the `/mcp` command over hand-built server statuses, without starting or contacting a
 * server, and compares the flattened text of its view. The same four statuses from `mixed()` feed
 * the list, the detail view and the completions, so a change there shifts expectations in several
 * tests. The last test checks the prompt sentences that go with MCP tools and resources.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/common/view.hpp"
#include "extensions/mcp/commands/servers.hpp"
#include "extensions/mcp/prompt.hpp"

namespace mcp::commands::servers {
namespace {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using status::Outcome;
using status::ServerStatus;

McpServer stdio(std::string name) {
    return {std::move(name), McpTransport::Stdio{"srv", {}, {}, std::nullopt},
            core::store::mcp::ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
}
McpServer http(std::string name) {
    return {std::move(name), McpTransport::Http{"https://h/mcp", {}},
            core::store::mcp::ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
}

std::string text(const core::Spans& spans) {
    return extension_common::view::text(spans);
}

// The output of `/mcp {argument}`.
core::Spans run(ListServers& command, nlohmann::json argument) {
    // The session is a bare one, and only the first `advance` is read, so the command has to
    // produce its view in a single step.
    core::session::Session session{{}, {}, std::chrono::system_clock::now()};
    auto task = command.execute(argument, session);
    return task->advance().value().view;
}

// The order matters, since the tests index into rows and completions by position. Line breaks in
// the descriptions and the failure are there on purpose, to show how each view folds or cuts them.
std::vector<ServerStatus> mixed() {
    return {
        ServerStatus(stdio("docs"), Outcome::Connected{"2025-06-18",
                                                       {{"docs_search", "Searches\r\nmore"},
                                                        {"docs_empty", "\nsecond line"}},
                                                       true}),
        ServerStatus(http("one"), Outcome::Connected{"2025-06-18", {{"one_t", "T"}}, false}),
        ServerStatus(stdio("broken"),
                     Outcome::Failed{"line one\nline two " + std::string(120, 'x')}),
        ServerStatus(http("locked"),
                     Outcome::AuthenticationRequired{"server responded with HTTP 401"}),
    };
}

// A null argument and a blank one both ask for the list. The connected count is shown even at 0,
// while the other states appear only when some server is in them.
TEST(ServersCommand, TheListCountsStatesAndShowsOneRowEach) {
    ListServers none({});
    EXPECT_EQ(text(run(none, nullptr)),
              "No MCP servers are configured. Add one with `korvel mcp add`.");

    ListServers command(mixed());
    auto view = run(command, "  ");
    // The line break of the failure becomes a space, giving 18 + 120 = 138 characters. The row
    // keeps the first 99 and adds an ellipsis, so 100 are shown.
    std::string broken = "line one line two " + std::string(120, 'x');
    EXPECT_EQ(text(view),
              "MCP servers · 2 connected · 1 failed · 1 authentication required"
              "\n● docs stdio 2 tools · resources"
              "\n● one http 1 tool"
              "\n✗ broken stdio " +
                  broken.substr(0, 99) + "…" +
                  "\n! locked http authentication required; run `korvel mcp auth locked`");
    EXPECT_TRUE(view[0].style().bold);
    EXPECT_EQ(view[2].style().dim, true);

    ListServers failed({ServerStatus(stdio("a"), Outcome::Failed{"x"}),
                        ServerStatus(stdio("b"), Outcome::Failed{"y"})});
    EXPECT_TRUE(text(run(failed, nullptr)).starts_with("MCP servers · 0 connected · 2 failed\n✗"));
}

TEST(ServersCommand, OneServerInDetail) {
    ListServers command(mixed());
    // Spaces around the name are ignored. A tool shows just the first line of its description, so
    // `docs_empty`, whose description starts with a line break, is left with nothing after its
    // name.
    EXPECT_EQ(text(run(command, " docs ")),
              "docs · stdio · 2025-06-18 · 2 tools · resources"
              "\ndocs_search Searches"
              "\ndocs_empty ");
    // In detail the failure is still folded to one line but no longer cut at 100 characters.
    EXPECT_EQ(text(run(command, "broken")),
              "broken · stdio\n✗ line one line two " + std::string(120, 'x'));
    EXPECT_EQ(text(run(command, "locked")),
              "locked · http\n! server responded with HTTP 401"
              "\nauthentication required; run `korvel mcp auth locked`");
    // Names match by exact case, so `Docs` does not find `docs`.
    auto missing = run(command, "Docs");
    EXPECT_EQ(text(missing),
              "There is no MCP server named `Docs`. Run /mcp to list the configured servers.");
    EXPECT_EQ(missing[0].style().color, core::Color::Red);

    // A connected server without tools gets a sentence in place of an empty list, and no resources
    // part when it offers none.
    ListServers empty({ServerStatus(stdio("e"), Outcome::Connected{"v", {}, false})});
    EXPECT_EQ(text(run(empty, "e")), "e · stdio · v · 0 tools\nThe server has no tools.");
}

TEST(ServersCommand, CompletesByPrefixWithKindAndState) {
    ListServers command(mixed());
    auto all = command.complete("");
    ASSERT_EQ(all.size(), 4u);
    // Blanks before the prefix are skipped, and `b` then fits `broken` alone.
    auto some = command.complete("  b");
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].value, "broken");
    EXPECT_EQ(some[0].description, "stdio · failed");
    // Completions keep the order of the statuses: index 1 is `one` and index 3 is `locked`.
    EXPECT_EQ(all[1].description, "http · 1 tool");
    EXPECT_EQ(all[3].description, "http · authentication required");
}

// The first flag adds the sentence about named tools, the second the one about resources. With
// neither there is no prompt at all, rather than an empty string.
TEST(Prompt, TheSentencesThatApply) {
    EXPECT_FALSE(prompt::prompt(false, false));
    EXPECT_EQ(*prompt::prompt(false, true),
              "Find and read the resources of MCP servers with the `mcp_*` resource tools.");
    EXPECT_EQ(*prompt::prompt(true, true),
              "Tools named `<server>_<tool>` come from MCP servers; use them for the services that "
              "they connect to. Find and read the resources of MCP servers with the `mcp_*` "
              "resource tools.");
}

}  // namespace
}  // namespace mcp::commands::servers
