#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bin/run/tests/binary.hpp"

namespace {

using binary::Home;
using binary::korvel;

TEST(CliBinary, PrintsTheVersionAndHelp) {
    Home home;
    auto version = korvel(home, {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.0.87\n");
    EXPECT_EQ(version.err, "");

    auto help = korvel(home, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const auto* text :
         {"Chat with a model in the terminal, or manage korvel sessions, providers, models, MCP "
          "servers, updates, and the setup\n",
          "Continue the newest saved session of the current directory, with the model of its "
          "last prompt",
          "MCP server configuration loaded after .mcp.json; may be repeated",
          "List saved sessions, or continue or delete the one that an ID names [aliases: "
          "sessions]",
          "Check the setup of korvel on this machine and tell how to fix the problems that it "
          "finds"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(home.data() / "korvel"));
}

TEST(CliBinary, EndsWithStatus2OnABrokenCommandLineWithoutTouchingTheData) {
    const std::vector<std::vector<std::string>> lines = {
        {"--model", "a/b:c", "run", "hi"},   {"-c", "-m", "a/b:c"},
        {"--no-tools", "--mcp-config", "x"}, {"session", "--limit", "0"},
        {"run", "--format", "json", "hi"},
    };
    for (const auto& line : lines) {
        Home home;
        auto outcome = korvel(home, line);
        EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(line);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err, "");
        EXPECT_TRUE(std::filesystem::is_empty(home.data())) << ::testing::PrintToString(line);
        EXPECT_TRUE(std::filesystem::is_empty(home.config()));
    }

    Home home;
    auto mcp = korvel(home, {"mcp"});
    EXPECT_EQ(mcp.status, 2);
    EXPECT_NE(mcp.err.find("List, add, remove, test, or authenticate saved MCP servers\n\n"
                           "Usage: korvel mcp"),
              std::string::npos)
        << mcp.err;
}

TEST(CliBinary, ListsTheProvidersWithoutOpeningTheStore) {
    Home home;
    auto outcome = korvel(home, {"providers"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              "anthropic\nclaude\ndeepseek\ngoogle\nkimi\nlmstudio\nollama\nopenai\nopenrouter\n"
              "xai\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(home.data()));
}

TEST(CliBinary, ContinuingInADirectoryWithoutSessionsFailsAtOnce) {
    Home home;
    auto outcome = korvel(home, {"--continue"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: no saved session continues in `" + home.work().string() +
                               "` (see `korvel session`)\n");
}

}  // namespace
