#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bin/mcp/add.hpp"
#include "bin/mcp/command_line.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::mcp::command::parse;
using korvel::mcp::command::Parsed;

TEST(CommandLine, SplitsByShellWordRules) {
    const std::vector<std::pair<std::string, Parsed>> cases = {
        {"npx -y @modelcontextprotocol/server-filesystem /tmp",
         {"npx", {"-y", "@modelcontextprotocol/server-filesystem", "/tmp"}}},
        {R"("/opt/my tools/srv" --flag 'a b')", {"/opt/my tools/srv", {"--flag", "a b"}}},
        {"srv a#b #c", {"srv", {"a#b", "#c"}}},
        {R"(srv "it's" 'say "hi"')", {"srv", {"it's", "say \"hi\""}}},
        {R"(srv "\$HOME \` \" \\ \n")", {"srv", {R"($HOME ` " \ \n)"}}},
        {"srv $HOME *.txt", {"srv", {"$HOME", "*.txt"}}},
        {R"(srv a\ b c\
d)",
         {"srv", {"a b", "cd"}}},
        {"srv \"a\\\nb\"", {"srv", {"ab"}}},
        {"srv a\rb\tc\nd", {"srv", {"a\rb", "c", "d"}}},
        {"srv '' x\"\"y", {"srv", {"", "xy"}}},
        {R"(C:\tools\srv.exe --port 1)", {"C:toolssrv.exe", {"--port", "1"}}},
        {R"('C:\tools\srv.exe' --port 1)", {R"(C:\tools\srv.exe)", {"--port", "1"}}},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().render();
        EXPECT_EQ(parsed->command, expected.command) << text;
        EXPECT_EQ(parsed->args, expected.args) << text;
    }
}

TEST(CommandLine, RefusesEmptyCommandsAndBrokenQuoting) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \t", "a stdio MCP server needs a non-empty command"},
        {"'' a", "a stdio MCP server needs a non-empty command"},
        {"\" \" a", "a stdio MCP server needs a non-empty command"},
        {"node 'a", "invalid MCP command line: unmatched quote or trailing escape"},
        {R"(node "a" "b)", "invalid MCP command line: unmatched quote or trailing escape"},
        {"node a\\", "invalid MCP command line: unmatched quote or trailing escape"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(parse(text).error().render(), message) << text;
}

TEST(CommandLine, AWholeTextThatNamesAFileIsTheProgram) {
    const auto folder =
        fs::temp_directory_path() / ("korvel-cmdline-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "my tools");
    std::ofstream(folder / "my tools" / "srv x") << "";
    const auto program = (folder / "my tools" / "srv x").string();

    EXPECT_EQ(parse(program).value(), (Parsed{program, {}}));
    EXPECT_EQ(parse("my tools/srv x", folder).value(), (Parsed{"my tools/srv x", {}}));
    // A folder is no program.
    EXPECT_EQ(parse((folder / "my tools").string()).value().command, (folder / "my").string());
    platform::env::set("KORVEL_TEST_TOOLS", (folder / "my tools").string());
    EXPECT_EQ(parse("${KORVEL_TEST_TOOLS}/srv x").value(),
              (Parsed{"${KORVEL_TEST_TOOLS}/srv x", {}}));
    fs::remove_all(folder);
}

TEST(AddValues, NamesAndPairs) {
    using korvel::mcp::add::name;
    using korvel::mcp::add::pair;
    const std::string bad_name =
        "server names must be non-empty and contain no whitespace or control characters";
    for (std::string text : {"", "a b", "a\tb", "a\x7f", "a\xc2\x85", "a\xc2\xa0"})
        EXPECT_EQ(name(text).error().render(), bad_name) << text;
    EXPECT_EQ(name("\xe4\xb8\xad-files").value(), "\xe4\xb8\xad-files");

    EXPECT_EQ(pair("A=b=c").value(), (std::pair<std::string, std::string>{"A", "b=c"}));
    EXPECT_EQ(pair("A=").value(), (std::pair<std::string, std::string>{"A", ""}));
    EXPECT_EQ(pair("nope").error().render(), "expected NAME=VALUE");
    for (std::string text : {"=v", "a b=v"})
        EXPECT_EQ(pair(text).error().render(),
                  "names must be non-empty and contain no whitespace or control characters");
}

}  // namespace
