/*
 * Checks how server records are read from JSON, how `${NAME}` references in them are filled in
 * from the environment, and how sets of records merge. Reading and expanding are separate steps:
 * Config keeps references as written, and `expand` and `expanded` resolve them later. Faults are
 * compared as whole texts with line and column, so even the spacing of the JSON literals counts.
 * The expansion tests change the environment of the test process through a helper that puts it
 * back, and the file tests work in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "extensions/mcp/config.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using mcp::config::Config;

// Keeps the order of servers(), so comparing with a list checks the order as well as the names.
std::vector<std::string> names(const Config& config) {
    std::vector<std::string> out;
    for (const auto& server : config.servers())
        out.push_back(server.name);
    return out;
}

Config parsed(std::string_view text) {
    auto config = Config::from_str(text);
    EXPECT_TRUE(config) << text << ": " << config.error().display();
    // A failed parse is recorded as a failure with its text, and the test goes on with an empty
    // Config, since there is no value to dereference.
    return config ? *config : Config{};
}

McpServer stdio(std::string name, std::string command) {
    return {std::move(name), McpTransport::Stdio{std::move(command), {}, {}, std::nullopt},
            ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
}

TEST(McpConfig, ReadsServersInByteOrderWithDefaults) {
    EXPECT_TRUE(parsed("{}").servers().empty());
    EXPECT_TRUE(parsed(R"({"mcpServers": {}, "other": [1]})").servers().empty());

    // Without a `type`, the member `command` or `url` decides the transport. Members that belong
    // to the other transport, such as `headers` beside a `command`, are dropped without a fault.
    auto config = parsed(R"({"mcpServers": {
        "b": {"command": "run", "args": ["-x", "y"], "env": {"K": "${V}"}, "cwd": "/w",
              "headers": {"dropped": "1"}, "protocolEra": "legacy", "timeout": 1500},
        "a": {"url": "https://example.test/mcp", "args": ["dropped"], "env": {"E": "1"}},
        "B": {"type": "streamable-http", "url": "u", "headers": {"H": "v"}}}})");
    // Bytes are compared, so the capital B comes before both small letters, whatever the order in
    // the text.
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
    // The file gives milliseconds: 1500 becomes 1 s and 500,000,000 ns.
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
    // A null `type` counts as none. Type names are matched by case, so `HTTP` is unknown, while
    // `streamableHttp` is read as HTTP. The last case has two faults and shows the order of the
    // checks: the transport is judged before the time-out.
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
        EXPECT_EQ(config.error().display(), "MCP server `s`: " + c.message) << c.entry;
    }

    // Both entries are faulty and `b` comes first in the text, but the entries are checked in the
    // order of their names, so the fault of `a` is reported.
    auto first = Config::from_str(R"({"mcpServers": {"b": {}, "a": {"type": "x"}}})");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "MCP server `a`: unknown MCP server type `x`");
}

TEST(McpConfig, FaultsShowTheControlsOfNamesAndTypesEscaped) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"mcpServers": {"a\u001b[2J": {}}})",
         "MCP server `a\\u{1b}[2J`: an MCP server needs a `command` or a `url`"},
        {R"({"mcpServers": {"s": {"type": "\u0007x\r", "command": "c"}}})",
         "MCP server `s`: unknown MCP server type `\\u{7}x\\r`"},
    };
    for (const auto& c : cases) {
        auto config = Config::from_str(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_EQ(config.error().display(), c.message) << c.text;
    }
}

TEST(McpConfig, ReaderFaultsNameTheirRecordAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and mark the last character read. In the first case the value -1 takes
    // up columns 50 and 51, so the fault is at 51. A duplicate field is found at the closing quote
    // of its second key, before its value is read.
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
        EXPECT_EQ(config.error().display(), c.message) << c.text;
    }
}

TEST(McpConfig, TypeFaultsNeverQuoteTheConfiguredStrings) {
    // The marker sk-x stands where a secret would be in a real file: in a header, an environment
    // value or an argument. It must not turn up in the message, whichever type fault the entry
    // causes.
    for (std::string entry :
         {R"({"url": "u", "headers": "Bearer sk-x"})", R"({"command": "c", "env": "TOKEN=sk-x"})",
          R"({"command": "c", "env": {"TOKEN": ["sk-x"]}})",
          R"({"command": "c", "args": "sk-x"})"}) {
        auto config = Config::from_str(R"({"mcpServers": {"s": )" + entry + "}}");
        ASSERT_FALSE(config) << entry;
        EXPECT_EQ(config.error().display().find("sk-x"), std::string::npos)
            << config.error().display();
    }
    // numbers and other values are named by their kind too, with the member they stand in
    struct Case {
        std::string entry;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"command": "c", "env": {"TOKEN": 123456789}})",
         "invalid type: integer, expected a string for the `env` member `TOKEN` at line 1 "
         "column 64"},
        {R"({"command": "c", "env": {"A": "a", "PIN": -1234}})",
         "invalid type: integer, expected a string for the `env` member `PIN` at line 1 column "
         "68"},
        {R"({"command": "c", "env": {"K": 12.5e3}})",
         "invalid type: floating point, expected a string for the `env` member `K` at line 1 "
         "column 57"},
        {R"({"command": "c", "env": {"K": true}})",
         "invalid type: boolean, expected a string for the `env` member `K` at line 1 column 55"},
        {R"({"command": "c", "env": {"K": {"v": 987}}})",
         "invalid type: map, expected a string for the `env` member `K` at line 1 column 51"},
        {R"({"url": "u", "headers": {"Authorization": 4242}})",
         "invalid type: integer, expected a string for the `headers` member `Authorization` at "
         "line 1 column 67"},
        {R"({"url": "u", "headers": {"X-\u001b": 4242}})",
         "invalid type: integer, expected a string for the `headers` member `X-\\u{1b}` at line 1 "
         "column 62"},
        {R"({"url": "u", "headers": 4242})",
         "invalid type: integer, expected a map at line 1 column 49"},
        {R"({"command": "c", "args": ["--pin", 4242]})",
         "invalid type: integer, expected a string at line 1 column 60"},
    };
    for (const auto& c : cases) {
        auto config = Config::from_str(R"({"mcpServers": {"s": )" + c.entry + "}}");
        ASSERT_FALSE(config) << c.entry;
        EXPECT_EQ(config.error().display(), c.message) << c.entry;
    }
    // The entry has neither a `command` nor a `url`, but the reader's fault comes first, as the
    // checks on whole entries run after reading.
    auto headers = Config::from_str(R"({"mcpServers": {"s": {"headers": "Bearer sk-x"}}})");
    EXPECT_EQ(headers.error().display(),
              "invalid type: string, expected a map at line 1 column 46");
    EXPECT_TRUE(std::holds_alternative<mcp::error::Error::Config>(headers.error().kind));
}

// Sets variables for one test and restores them afterwards.
class Environment {
  public:
    void set(const std::string& name, std::optional<std::string> value) {
        // The old value has to be saved before the change. A variable that wasn't set is saved as
        // nullopt, so that it is removed again and not left empty.
        saved_.emplace_back(name, platform::env::get(name));
        platform::env::set(name, value);
    }
    ~Environment() {
        // Goes backwards so that a name set twice ends on its oldest value. If X is set to 1 and
        // then to 2, the saved values are the original and 1; restoring 1 first and the original
        // last leaves X as it was.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            platform::env::set(it->first, it->second);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(McpExpand, ReplacesWellFormedReferencesOnly) {
    Environment env;
    env.set("KORVEL_T_UNSET", std::nullopt);
    env.set("KORVEL_T_EMPTY", "");
    env.set("KORVEL_T_REF", "${KORVEL_T_EMPTY}");
    env.set("KORVEL_T_A", "alpha");
    // This byte alone is not valid UTF-8. Such a value is treated as if the variable were not set:
    // the default is used, and without a default the expansion fails.
    env.set("KORVEL_T_LATIN1", "caf\xe9");
    struct Case {
        std::string text;
        std::string expanded;
    };
    // An empty variable gives way to a default but is valid without one. The default starts after
    // the first `:-` and ends at the first `}`, so in `${KORVEL_T_UNSET:-${KORVEL_T_A}}` it is
    // `${KORVEL_T_A`, and the brace left over completes the text `${KORVEL_T_A}`. Results are not
    // scanned again, as KORVEL_T_REF shows. Text that isn't a well-formed reference stays as it is
    // and causes no failure.
    const std::vector<Case> cases = {
        {"${KORVEL_T_UNSET:-d}", "d"},
        {"${KORVEL_T_EMPTY}", ""},
        {"${KORVEL_T_EMPTY:-d}", "d"},
        {"x${KORVEL_T_A}y${KORVEL_T_A:-z}", "xalphayalpha"},
        {"${KORVEL_T_LATIN1:-fallback}", "fallback"},
        {"${1X}", "${1X}"},
        {"${}", "${}"},
        {"${:-d}", "${:-d}"},
        {"${A-B}", "${A-B}"},
        {"${A B}", "${A B}"},
        {"${caf\u00e9}", "${caf\u00e9}"},
        {"$KORVEL_T_A and $", "$KORVEL_T_A and $"},
        {"a${KORVEL_T_A", "a${KORVEL_T_A"},
        {"${KORVEL_T_UNSET:-x:-y}", "x:-y"},
        {"${KORVEL_T_UNSET:-${KORVEL_T_A}}", "${KORVEL_T_A}"},
        {"a${KORVEL_T_REF}b", "a${KORVEL_T_EMPTY}b"},
        {"${${KORVEL_T_A}}", "${${KORVEL_T_A}}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto expanded = mcp::config::expand(c.text);
        ASSERT_TRUE(expanded) << c.text << ": " << expanded.error().display();
        EXPECT_EQ(*expanded, c.expanded) << c.text;
    }

    // The second text has two unset names, and the fault is about the first from the left, so NOPE
    // is not mentioned.
    for (std::string text :
         {"${KORVEL_T_UNSET}", "a ${KORVEL_T_A} ${KORVEL_T_UNSET} ${NOPE}", "${KORVEL_T_LATIN1}"}) {
        auto failed = mcp::config::expand(text);
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(failed.error().display(),
                  text == "${KORVEL_T_LATIN1}"
                      ? "environment variable `KORVEL_T_LATIN1` is not set"
                      : "environment variable `KORVEL_T_UNSET` is not set");
    }
}

TEST(McpExpand, ExpandsValuesOfATransportButNeverNames) {
    Environment env;
    env.set("KORVEL_T_A", "alpha");
    env.set("KORVEL_T_UNSET", std::nullopt);
    // The same reference stands in the command, an argument, the name and value of a variable, and
    // the directory. The name alone must come out unchanged.
    McpTransport child = McpTransport::Stdio{"${KORVEL_T_A}/bin",
                                             {"--x=${KORVEL_T_A}", "${KORVEL_T_UNSET:-plain}"},
                                             {{"${KORVEL_T_A}", "v=${KORVEL_T_A}"}},
                                             fs::path("/w/${KORVEL_T_A}")};
    auto expanded = mcp::config::expanded(child);
    ASSERT_TRUE(expanded) << expanded.error().display();
    EXPECT_EQ(*expanded, (McpTransport(McpTransport::Stdio{"alpha/bin",
                                                           {"--x=alpha", "plain"},
                                                           {{"${KORVEL_T_A}", "v=alpha"}},
                                                           fs::path("/w/alpha")})));

    // Header names are kept as written too, while the URL and the header values are expanded.
    McpTransport http = McpTransport::Http{"https://${KORVEL_T_A}.test/mcp",
                                           {{"${KORVEL_T_A}", "Bearer ${KORVEL_T_A}"}}};
    EXPECT_EQ(mcp::config::expanded(http).value(),
              (McpTransport(McpTransport::Http{"https://alpha.test/mcp",
                                               {{"${KORVEL_T_A}", "Bearer alpha"}}})));

    // The first failure is the result, in the order command, arguments, environment, directory.
    McpTransport broken = McpTransport::Stdio{
        "c", {"${KORVEL_T_UNSET}"}, {{"E", "${KORVEL_T_ALSO_UNSET}"}}, std::nullopt};
    auto failed = mcp::config::expanded(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "environment variable `KORVEL_T_UNSET` is not set");
    // The transport passed in keeps its references, because `expanded` returns a new one. The same
    // record can thus be expanded again after the environment has changed.
    EXPECT_EQ(std::get<McpTransport::Stdio>(broken.kind).args[0], "${KORVEL_T_UNSET}");
}

TEST(McpConfig, InsertReplacesAndExtendMergesByName) {
    // The name `c` is given twice, and one entry is left of it.
    auto config = Config::from_iter({stdio("c", "old"), stdio("a", "1"), stdio("c", "first")});
    EXPECT_EQ(names(config), (std::vector<std::string>{"a", "c"}));
    // No options were set, so these are the defaults: 10 s for the probe and 2 s of grace at
    // shutdown.
    EXPECT_EQ(config.options().probe_timeout, (core::Duration{10, 0}));
    EXPECT_EQ(config.options().shutdown_grace, (core::Duration{2, 0}));
    Config other = Config::from_iter({stdio("b", "2"), stdio("c", "new")});
    config.extend(other);
    EXPECT_EQ(names(config), (std::vector<std::string>{"a", "b", "c"}));
    // Both sides have a `c`, and the one passed to extend replaces the one already there.
    EXPECT_EQ(std::get<McpTransport::Stdio>(config.get("c")->transport.kind).command, "new");
}

class McpConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random number keeps test processes that run at the same time out of each other's
        // directories, which TearDown removes with all their contents.
        root = fs::temp_directory_path() / ("korvel-mcp-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. Binary mode writes the bytes as given,
        // which the invalid UTF-8 below relies on.
        std::ofstream(root / name, std::ios::binary) << text;
        return root / name;
    }

    fs::path root;
};

TEST_F(McpConfigFile, LoadNamesTheFile) {
    auto good = Config::load(write("good.json", R"({"mcpServers": {"s": {"command": "c"}}})"));
    ASSERT_TRUE(good) << good.error().display();
    EXPECT_EQ(names(*good), std::vector<std::string>{"s"});

    auto bad = write("bad.json", R"({"mcpServers": {"s": {"type": "sse"}}})");
    auto invalid = Config::load(bad);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().display(),
              "invalid MCP config `" + bad.string() +
                  "`: MCP server `s`: the deprecated HTTP+SSE transport is not supported; use a "
                  "Streamable HTTP endpoint");

    auto secret = Config::load(write(".mcp.json", R"({"mcpServers": {"s": {"url": "https://h",
        "headers": "Bearer sk-x"}}})"));
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().display(), "invalid MCP config `" + (root / ".mcp.json").string() +
                                            "`: invalid type: string, expected a map at line 2 "
                                            "column 32");

    auto missing = Config::load(root / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "failed to read MCP config `" +
                                             (root / "missing.json").string() +
                                             "`: No such file or directory (os error 2)");

    // On Linux a directory can be opened for reading and it is the read that fails, so this covers
    // an error after a successful open. The texts and the numbers 2 and 21 are those of the
    // system's errors.
    auto directory = Config::load(root);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(),
              "failed to read MCP config `" + root.string() + "`: Is a directory (os error 21)");

    // The byte stands where UTF-8 needs a sequence of two. It is reported as a failure to read the
    // file and not as an invalid config, so no position is given.
    auto latin1 = Config::load(write("latin1.json", "{\"x\": \"\xe9\"}"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().display(), "failed to read MCP config `" +
                                            (root / "latin1.json").string() +
                                            "`: stream did not contain valid UTF-8");
}

}  // namespace
