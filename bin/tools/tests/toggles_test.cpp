/*
 * Checks how tools are switched on and off by name, by extension or by MCP server. Text is parsed
 * into a `Target`, which is matched against a tool's name and its `Origin`; a tool from a server
 * belongs to the `mcp` extension as well, so either kind of target reaches it. Further tests cover
 * how a server is found from a tool's prefix and how targets are listed for a set of tools. The
 * last fixture checks that tools hidden during a call return to their places.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "bin/agent/tests/fakes.hpp"
#include "bin/tools/toggles.hpp"

namespace {

using namespace korvel::tools::toggles;
using korvel::agent::Tools;

// Text without an exact lower-case prefix and colon at its very start is taken as a tool name, so
// a leading space or a capital is enough to change the kind. Nothing after the colon still gives
// an extension or server, with an empty name.
TEST(Target, ParsesPrefixesExactly) {
    struct Case {
        std::string text;
        Target target;
    };
    const std::vector<Case> cases = {
        {"extension:fs", Target::Extension{"fs"}},
        {"extension:", Target::Extension{""}},
        {"mcp:my.server", Target::Server{"my.server"}},
        {"mcp:", Target::Server{""}},
        {"mcp", Target::Tool{"mcp"}},
        {"extension", Target::Tool{"extension"}},
        {"Extension:fs", Target::Tool{"Extension:fs"}},
        {" mcp:x", Target::Tool{" mcp:x"}},
        {"fs_read", Target::Tool{"fs_read"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Target::parse(c.text), c.target) << c.text;
}

TEST(Target, CoversByNameExtensionOrServer) {
    Origin fs{"fs", std::nullopt};
    Origin served{"mcp", "docs"};
    EXPECT_TRUE(Target::parse("fs_read").covers("fs_read", nullptr));
    EXPECT_FALSE(Target::parse("fs_read").covers("fs_write", &fs));
    EXPECT_TRUE(Target::parse("extension:fs").covers("fs_read", &fs));
    // A null origin means that nothing is known about where the tool comes from, so only a target
    // with the tool's own name can match.
    EXPECT_FALSE(Target::parse("extension:fs").covers("fs_read", nullptr));
    EXPECT_TRUE(Target::parse("extension:mcp").covers("docs_find", &served));
    EXPECT_TRUE(Target::parse("mcp:docs").covers("docs_find", &served));
    EXPECT_FALSE(Target::parse("mcp:docs").covers("fs_read", &fs));
    // A missing server is not the same as one with an empty name, so "mcp:" must not cover this
    // tool.
    Origin unmatched{"mcp", std::nullopt};
    EXPECT_FALSE(Target::parse("mcp:").covers("x_y", &unmatched));
}

TEST(Toggles, ServersOwnTheirExposedPrefix) {
    EXPECT_EQ(exposed("my.server"), "my_server");
    EXPECT_EQ(exposed("A-z09"), "A-z09");
    // The accented letter takes two bytes but gives one underscore, and the space gives the other.
    EXPECT_EQ(exposed("caf\xc3\xa9 x"), "caf__x") << "one `_` per character";

    // The first two names overlap on purpose: "a_b_x" begins with both "a_" and "a_b_", and the
    // longer match has to win.
    const std::vector<std::string> servers = {"a", "a_b", "my.server"};
    struct Case {
        std::string extension;
        std::string tool;
        std::optional<std::string> server;
        std::string group;
    };
    const std::vector<Case> cases = {
        {"mcp", "a_b_x", "a_b", "mcp \u00b7 a_b"},
        {"mcp", "a_x", "a", "mcp \u00b7 a"},
        {"mcp", "my_server_find", "my.server", "mcp \u00b7 my.server"},
        {"mcp", "a_", "a", "mcp \u00b7 a"},
        {"mcp", "a", std::nullopt, "mcp"},
        {"mcp", "ab_x", std::nullopt, "mcp"},
        {"mcp", "mcp_read_resource", std::nullopt, "mcp"},
        {"fs", "a_x", std::nullopt, "fs"},
    };
    for (const auto& c : cases) {
        // Points at the matching entry in `servers`, or is null when no server owns the tool. The
        // underscore after the name is part of the match, so "ab_x" does not belong to "a", and
        // neither does a bare "a".
        const std::string* found = server(c.extension, c.tool, servers);
        EXPECT_EQ(found ? std::optional(*found) : std::nullopt, c.server) << c.tool;
        EXPECT_EQ(group(c.extension, c.tool, servers), c.group) << c.tool;
    }
    // Equally long names: the later one wins.
    const std::vector<std::string> twins = {"x.y", "x_y"};
    EXPECT_EQ(*server("mcp", "x_y_t", twins), "x_y");
    // The same two names in reverse order give the other result, so position decides the tie and
    // not spelling.
    EXPECT_EQ(*server("mcp", "x_y_t", {"x_y", "x.y"}), "x.y");
}

TEST(Toggles, GroupsListExtensionsThenServersOnce) {
    std::map<std::string, Origin> origins = {
        {"fs_read", {"fs", std::nullopt}},
        {"fs_write", {"fs", std::nullopt}},
        {"b_t", {"mcp", "b"}},
        {"a_t", {"mcp", "a"}},
        {"exec_js", {"exec", std::nullopt}},
        {"b_u", {"mcp", "b"}},
    };
    // The order follows the first appearance in the tool list, not the sorted map, which is why
    // server b precedes a. "unknown" has no origin and adds nothing.
    auto targets =
        groups({"fs_read", "b_t", "unknown", "a_t", "exec_js", "fs_write", "b_u"}, origins);
    EXPECT_EQ(targets, (std::vector<Target>{Target::Extension{"fs"}, Target::Extension{"mcp"},
                                            Target::Extension{"exec"}, Target::Server{"b"},
                                            Target::Server{"a"}}));
}

struct WithEnabled : ::testing::Test {
    agent_test::Trace trace;
    Tools tools;

    void SetUp() override {
        for (std::string name : {"a", "b", "c", "d"})
            tools.push_back(std::make_shared<agent_test::FakeTool>(name, trace));
    }
    static std::vector<std::string> names(const Tools& list) {
        std::vector<std::string> out;
        for (const auto& tool : list)
            out.push_back(tool->info().name);
        return out;
    }
};

TEST_F(WithEnabled, RunsWithTheEnabledToolsAndRestoresPositions) {
    // Copies the shared pointers, so the comparisons below check that the same objects are back in
    // the same order.
    const Tools before = tools;
    // The set names the tools to leave out, not those to keep: b and d are missing from the
    // result. A name that is not in the list, like z, has no effect.
    auto seen = with_enabled(tools, {"b", "d", "z"}, [&](const Tools& enabled) {
        EXPECT_TRUE(tools.empty()) << "the tool list is taken out meanwhile";
        return names(enabled);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(tools, before);

    auto none = with_enabled(tools, {"a", "b", "c", "d"},
                             [&](const Tools& enabled) { return enabled.size(); });
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(tools, before);

    // The list must also be whole again when the body throws, and the exception must still reach
    // the caller.
    EXPECT_THROW(
        with_enabled(tools, {"a"}, [](const Tools&) -> int { throw std::runtime_error("body"); }),
        std::runtime_error);
    EXPECT_EQ(tools, before);
}

}  // namespace
