#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "extensions/mcp/config.hpp"
#include "extensions/mcp/mcp.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using mcp::config::Config;

std::vector<std::string> names(const Config& config) {
    std::vector<std::string> out;
    for (const auto& server : config.servers())
        out.push_back(server.name);
    return out;
}

Config parsed(std::string_view text) {
    auto config = Config::from_str(text);
    EXPECT_TRUE(config) << text << ": " << config.error().message;
    return config ? *config : Config{};
}

McpServer stdio(std::string name, std::string command) {
    return {std::move(name), McpTransport::Stdio{std::move(command), {}, {}, std::nullopt},
            ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
}

TEST(McpConfig, ReadsServersInByteOrderWithDefaults) {
    EXPECT_TRUE(parsed("{}").servers().empty());
    EXPECT_TRUE(parsed(R"({"mcpServers": {}, "other": [1]})").servers().empty());

    auto config = parsed(R"({"mcpServers": {
        "b": {"command": "run", "args": ["-x", "y"], "env": {"K": "${V}"}, "cwd": "/w",
              "headers": {"dropped": "1"}, "protocolEra": "legacy", "timeout": 1500},
        "a": {"url": "https://example.test/mcp", "args": ["dropped"], "env": {"E": "1"}},
        "B": {"type": "streamable-http", "url": "u", "headers": {"H": "v"}}}})");
    ASSERT_EQ(names(config), (std::vector<std::string>{"B", "a", "b"}));

    const McpServer& a = *config.get("a");
    auto* http = std::get_if<McpTransport::Http>(&a.transport.kind);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->url, "https://example.test/mcp");
    EXPECT_TRUE(http->headers.empty());
    EXPECT_EQ(a.timeout, (core::Duration{60, 0}));
    EXPECT_EQ(a.protocol_era, ProtocolEra::Auto);
    EXPECT_FALSE(a.credential);

    const McpServer& b = *config.get("b");
    auto* child = std::get_if<McpTransport::Stdio>(&b.transport.kind);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->command, "run");
    EXPECT_EQ(child->args, (std::vector<std::string>{"-x", "y"}));
    EXPECT_EQ(child->env.at("K"), "${V}") << "references stay unexpanded";
    EXPECT_EQ(child->cwd, fs::path("/w"));
    EXPECT_EQ(b.timeout, (core::Duration{1, 500'000'000}));
    EXPECT_EQ(b.protocol_era, ProtocolEra::Legacy);

    auto* headed = std::get_if<McpTransport::Http>(&config.get("B")->transport.kind);
    ASSERT_TRUE(headed);
    EXPECT_EQ(headed->headers.at("H"), "v");
    EXPECT_EQ(config.get("c"), nullptr);
}

TEST(McpConfig, RefusesInvalidEntries) {
    struct Case {
        std::string entry;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({})", "an MCP server needs a `command` or a `url`"},
        {R"({"type": null})", "an MCP server needs a `command` or a `url`"},
        {R"({"command": "c", "url": "u"})", "a stdio MCP server cannot have a `url`"},
        {R"({"type": "http", "command": "c", "url": "u"})",
         "an HTTP MCP server cannot have a `command`"},
        {R"({"type": "http"})", "an HTTP MCP server needs a `url`"},
        {R"({"type": "streamableHttp", "command": "c"})",
         "an HTTP MCP server cannot have a `command`"},
        {R"({"type": "stdio", "url": "u"})", "a stdio MCP server cannot have a `url`"},
        {R"({"type": "stdio"})", "a stdio MCP server needs a `command`"},
        {R"({"type": "sse", "url": "u"})",
         "the deprecated HTTP+SSE transport is not supported; use a Streamable HTTP endpoint"},
        {R"({"type": "HTTP", "url": "u"})", "unknown MCP server type `HTTP`"},
        {R"({"command": "c", "timeout": 0})", "`timeout` must be greater than zero"},
        {R"({"type": "sse", "timeout": 0})",
         "the deprecated HTTP+SSE transport is not supported; use a Streamable HTTP endpoint"},
    };
    for (const auto& c : cases) {
        auto config = Config::from_str(R"({"mcpServers": {"s": )" + c.entry + "}}");
        ASSERT_FALSE(config) << c.entry;
        EXPECT_EQ(config.error().message, "MCP server `s`: " + c.message) << c.entry;
    }

    auto first = Config::from_str(R"({"mcpServers": {"b": {}, "a": {"type": "x"}}})");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "MCP server `a`: unknown MCP server type `x`");
}

TEST(McpConfig, ReaderFaultsNameTheirRecordAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"mcpServers": {"s": {"command": "c", "timeout": -1}}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 51"},
        {R"({"mcpServers": {"s": {"command": "c", "timeout": 1.5}}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 52"},
        {R"({"mcpServers": {"s": {"command": "c", "command": "d"}}})",
         "duplicate field `command` at line 1 column 47"},
        {R"({"mcpServers": {"s": {"command": "c", "args": null}}})",
         "invalid type: null, expected a sequence at line 1 column 50"},
        {R"({"mcpServers": {"s": {"command": "c", "protocolEra": "new"}}})",
         "unknown variant `new`, expected one of `auto`, `legacy`, `modern` at line 1 column 58"},
        {R"({"mcpServers": {"s": 1}})",
         "invalid type: integer `1`, expected struct RawServer at line 1 column 22"},
        {R"({"mcpServers": {}, "mcpServers": {}})",
         "duplicate field `mcpServers` at line 1 column 31"},
        {R"({} x)", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto config = Config::from_str(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_EQ(config.error().message, c.message) << c.text;
    }
}

TEST(McpConfig, InsertReplacesAndExtendMergesByName) {
    auto config = Config::from_iter({stdio("c", "old"), stdio("a", "1"), stdio("c", "first")});
    EXPECT_EQ(names(config), (std::vector<std::string>{"a", "c"}));
    Config other = Config::from_iter({stdio("b", "2"), stdio("c", "new")});
    config.extend(other);
    EXPECT_EQ(names(config), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(std::get<McpTransport::Stdio>(config.get("c")->transport.kind).command, "new");
}

class McpConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("korvel-mcp-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(root / name, std::ios::binary) << text;
        return root / name;
    }

    fs::path root;
};

TEST_F(McpConfigFile, LoadNamesTheFile) {
    auto good = Config::load(write("good.json", R"({"mcpServers": {"s": {"command": "c"}}})"));
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(names(*good), std::vector<std::string>{"s"});

    auto bad = write("bad.json", R"({"mcpServers": {"s": {"type": "sse"}}})");
    auto invalid = Config::load(bad);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message,
              "invalid MCP config `" + bad.string() +
                  "`: MCP server `s`: the deprecated HTTP+SSE transport is not supported; use a "
                  "Streamable HTTP endpoint");

    auto missing = Config::load(root / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "failed to read MCP config `" +
                                           (root / "missing.json").string() +
                                           "`: No such file or directory (os error 2)");

    auto directory = Config::load(root);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message,
              "failed to read MCP config `" + root.string() + "`: Is a directory (os error 21)");

    auto latin1 = Config::load(write("latin1.json", "{\"x\": \"\xe9\"}"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message, "failed to read MCP config `" +
                                          (root / "latin1.json").string() +
                                          "`: stream did not contain valid UTF-8");
}

TEST(McpState, ConnectingIsNotAvailableYet) {
    auto none = mcp::Mcp::connect(Config{});
    EXPECT_TRUE(none.state);
    EXPECT_TRUE(none.warnings.empty());

    auto some = mcp::Mcp::connect(Config::from_iter({stdio("b", "x"), stdio("a", "y")}));
    ASSERT_EQ(some.warnings.size(), 2u);
    EXPECT_EQ(some.warnings[0].display(),
              "MCP server `a`: connecting to MCP servers is not available in this build yet");
    auto extension = mcp::Mcp::extension(some.state);
    EXPECT_EQ(extension.name, "mcp");
    EXPECT_TRUE(extension.items.empty());
}

}  // namespace
