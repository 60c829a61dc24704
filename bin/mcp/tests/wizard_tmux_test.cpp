#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/console/prompt/tests/tmux.hpp"
#include "bin/run/tests/binary.hpp"

namespace {

using ::testing::HasSubstr;

// `korvel mcp add` in the pane with the folders of `home`, through env(1).
std::vector<std::string> wizard_in(const binary::Home& home) {
    std::vector<std::string> line{"env"};
    for (const auto& [name, value] : home.environment()) {
        if (value)
            line.push_back(name + "=" + *value);
        else
            line.insert(line.begin() + 1, {"-u", name});
    }
    line.insert(line.end(), {KORVEL_EXECUTABLE, "mcp", "add"});
    return line;
}

TEST(McpWizardTmux, CancellingTheFirstChoiceSavesNothing) {
    binary::Home home;
    tmux::Tmux pane(wizard_in(home));
    ASSERT_THAT(pane.wait_for("? MCP server"), HasSubstr("Custom server"));
    EXPECT_THAT(pane.pane(),
                HasSubstr("Apify                          apify \u00b7 oauth\n  Asana"));
    EXPECT_THAT(pane.pane(), HasSubstr(" astro-docs\n"));
    pane.keys({"Escape"});
    EXPECT_THAT(pane.wait_for("Error: MCP server setup was cancelled"),
                HasSubstr("Error: MCP server setup was cancelled"));
    EXPECT_FALSE(std::filesystem::exists(home.database()) &&
                 !binary::sqlite(home.database(), "SELECT name FROM mcp_servers").empty());
}

TEST(McpWizardTmux, ACustomUrlIsSavedHintedAndTested) {
    binary::Home home;
    tmux::Tmux pane(wizard_in(home));
    pane.wait_for("? MCP server");
    pane.keys({"Enter"});
    ASSERT_THAT(pane.wait_for("? Name"), HasSubstr("such as files or tracker"));
    pane.keys({"Enter"});
    EXPECT_THAT(pane.wait_for("cannot be empty"), HasSubstr("cannot be empty"));
    pane.keys({"-l", "  web "});
    pane.keys({"Enter"});
    ASSERT_THAT(pane.wait_for("? Transport"), HasSubstr("Remote URL"));
    pane.keys({"Enter"});
    ASSERT_THAT(pane.wait_for("? URL"), HasSubstr("https://example.com/mcp"));
    pane.keys({"-l", "http://127.0.0.1:9/mcp"});
    pane.keys({"Enter"});
    auto shown = pane.wait_for("failed the check");
    EXPECT_THAT(shown, HasSubstr("Log in with `korvel mcp auth web`"));
    EXPECT_THAT(shown, HasSubstr("Error: 1 MCP server failed the check"));
    EXPECT_EQ(pane.result(), "Saved MCP server `web`\nweb  http   failed\n");
    // The failed test leaves the server saved, under the trimmed name.
    EXPECT_EQ(binary::sqlite(home.database(), "SELECT name FROM mcp_servers"), "web\n");
}

}  // namespace
