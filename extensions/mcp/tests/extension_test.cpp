/*
 * Exercises the extension from configuration to tool result: Mcp::connect takes the servers, its
 * state is turned into an extension, and the tools are called through that. Many servers are a
 * fake program run over stdio, whose mode argument picks its behaviour; others are HTTP servers
 * inside the test, and one test replaces the opener so that nothing is started at all. A server
 * that cannot be connected does not make connect fail: it shows up as a status and a warning.
 * Several tests measure time or threads, with bounds chosen against the configured time-outs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "extensions/mcp/mcp.hpp"
#include "extensions/mcp/sync/pool.hpp"
#include "extensions/mcp/tests/extension.hpp"
#include "extensions/mcp/tests/fake_http.hpp"
#include "extensions/mcp/tools/resources/cursor.hpp"
#include "extensions/mcp/tools/tools.hpp"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using nlohmann::json;
using testing::ElementsAre;
using tests::call;
using tests::shown;
using tests::tool_names;

// The time-out of 30 s lies far above the bounds of the timed tests, so none of them can pass by
// merely waiting for it.
McpServer fake(std::string name, std::string mode) {
    return {std::move(name),
            McpTransport::Stdio{MCP_FAKE_SERVER, {std::move(mode)}, {}, std::nullopt},
            ProtocolEra::Legacy, core::Duration{30, 0}, std::nullopt};
}

std::vector<std::string> warnings(const Mcp::Connected& connected) {
    std::vector<std::string> texts;
    for (const auto& warning : connected.warnings)
        texts.push_back(warning.display());
    return texts;
}

// Gives null when the status holds another outcome, so callers assert the pointer before they use
// it. It points into `status`, which therefore has to stay alive; the tests keep the list of
// statuses in a local variable.
template <class T>
const T* outcome(const status::ServerStatus& status) {
    return std::get_if<T>(&status.outcome.kind);
}

TEST(Connect, ResultsComeInConfigurationOrderWhateverFinishesFirst) {
    // The servers are handed over as b, a, c, d and come back as a, b, c, d, so the order of the
    // results is that of the names.
    auto config = config::Config::from_iter(
        {fake("b", "legacy"), fake("a", "slow"), fake("c", "list-fails"), fake("d", "exit")});
    auto started = std::chrono::steady_clock::now();
    auto connected = Mcp::connect(config);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    auto statuses = connected.state->list_servers();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].name, "a");
    EXPECT_EQ(statuses[1].name, "b");
    ASSERT_TRUE(outcome<status::Outcome::Connected>(statuses[0]));
    EXPECT_EQ(outcome<status::Outcome::Connected>(statuses[0])->protocol_version, "2025-06-18");
    ASSERT_TRUE(outcome<status::Outcome::Failed>(statuses[2]));
    EXPECT_EQ(outcome<status::Outcome::Failed>(statuses[2])->message,
              "tools are broken (code -32603)");
    ASSERT_TRUE(outcome<status::Outcome::Failed>(statuses[3]));
    auto texts = warnings(connected);
    // Only the two failed servers warn, in the same order as their statuses. A warning puts the
    // server's name and "connection failed" before the message that the status holds alone.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "MCP server `c`: connection failed: tools are broken (code -32603)");
    EXPECT_TRUE(texts[1].starts_with("MCP server `d`: connection failed: ")) << texts[1];

    auto extension = Mcp::extension(connected.state);
    EXPECT_EQ(extension.name, "mcp");
    // Servers that failed contribute no tools, and no `mcp_*` resource tools appear, as none of
    // the connected servers has resources. The instructions below leave out the sentence on
    // resources for the same reason.
    EXPECT_THAT(tool_names(extension), ElementsAre("a_echo", "b_echo"));
    auto* text =
        std::get_if<core::extension::ExtensionType::Instructions>(&extension.items[0].kind);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text,
              "Tools named `<server>_<tool>` come from MCP servers; use them for the services that "
              "they connect to.");
    auto echoed = call(extension, "b_echo", {{"x", "y"}});
    EXPECT_EQ(echoed.title, "Call b/echo x: y");
    // The fake server answers with the request it received. It shows the plain name `echo`: the
    // prefix `b_` picks the server and is removed before the call is sent.
    EXPECT_EQ(shown(echoed.outcome), R"(text:{"arguments":{"x":"y"},"name":"echo"})");
    EXPECT_FALSE(connected.state->requires_authentication("a"));
    EXPECT_FALSE(connected.state->requires_authentication("nobody"));
}

// Linux keeps one entry in /proc/self/task for each thread of the process, so the number of
// entries is the number of threads.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

// A call that its server never answers ends as soon as the agent loop cancels it, however long
// the server's time-out, and holds nothing afterwards: forty of them leave the threads as they
// were, and the server's next request is answered at once.
TEST(Connect, AnInterruptedCallEndsAtOnceAndHoldsNothing) {
    auto connected = Mcp::connect(config::Config::from_iter({fake("s", "silent-call")}));
    auto extension = Mcp::extension(connected.state);
    std::shared_ptr<core::extension::tool::Tool> tool;
    for (const auto& candidate : tests::tools_of(extension))
        if (candidate->info().name == "s_echo") tool = candidate;
    ASSERT_TRUE(tool);
    core::session::Session session{{}, {}, std::chrono::system_clock::now()};
    auto interrupt = [&] {
        auto task = tool->invoke(json::object(), session);
        EXPECT_FALSE(task->advance());  // sent, and waiting for the server
        auto cancelled = std::chrono::steady_clock::now();
        task->cancel();
        // Cancelling gives no outcome by itself: the task has to be advanced until it reports the
        // interruption. The time returned covers this wait as well as cancel().
        for (;;) {
            if (auto outcome = task->advance()) {
                EXPECT_EQ(shown(*outcome), "fail: `tools/call` was interrupted");
                break;
            }
        }
        return std::chrono::steady_clock::now() - cancelled;
    };
    EXPECT_LT(interrupt(), 1s);
    // the threads that the first call started for good (the transport's) are in
    auto before = thread_count();
    for (int i = 0; i < 40; ++i)
        EXPECT_LT(interrupt(), 1s) << i;
    auto threads = thread_count();
    // A thread may still be ending when its call has already reported, so the count gets up to 100
    // × 20 ms, about 2 s, to fall back. After that it must equal the earlier count exactly.
    for (int i = 0; i < 100 && threads > before; ++i) {
        std::this_thread::sleep_for(20ms);
        threads = thread_count();
    }
    EXPECT_EQ(threads, before);
    auto started = std::chrono::steady_clock::now();
    // This request goes to the same server as the interrupted calls, so a connection still
    // occupied by one of them would show here as a delay.
    auto read = call(extension, "mcp_read_resource", {{"server", "s"}, {"uri", "text://a"}});
    EXPECT_EQ(shown(read.outcome), "text:A");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(Connect, ReservedNamesAndUnreadableDefinitions) {
    // The second argument holds names that are already taken. `read` of server `fs` would become
    // `fs_read`, which is reserved, so it gets `fs_read_2`. Two tools of one server that end up
    // with the same name are told apart in the same way, as `fs_a_b` and `fs_a_b_2`.
    auto connected =
        Mcp::connect(config::Config::from_iter({fake("fs", "names"), fake("mcp", "names")}),
                     {"fs_read", "mcp_read"});
    EXPECT_THAT(warnings(connected),
                ElementsAre("MCP server `fs`: a tool without a name was skipped",
                            "MCP server `mcp`: a tool without a name was skipped"));
    auto extension = Mcp::extension(connected.state);
    EXPECT_THAT(tool_names(extension),
                ElementsAre("fs_read_2", "fs_do_it_", "fs_a_b", "fs_a_b_2", "mcp_read_2",
                            "mcp_do_it_", "mcp_a_b", "mcp_a_b_2"));
    auto statuses = connected.state->list_servers();
    const auto* fs = outcome<status::Outcome::Connected>(statuses[0]);
    ASSERT_TRUE(fs);
    ASSERT_EQ(fs->tools.size(), 4u);
    // The status lists the final names, with prefix and number, in the same order as the extension
    // offers them.
    EXPECT_EQ(fs->tools[0].name, "fs_read_2");
    EXPECT_EQ(fs->tools[0].description, "Read");
    EXPECT_EQ(fs->tools[3].description, "AB");
    EXPECT_FALSE(fs->resources);
}

TEST(Connect, AServerOffersAtMostAThousandTools) {
    // The surplus leads to a warning, not to a failed connection. The first 1000 tools are kept in
    // the order listed, tool-0 to tool-999.
    auto connected = Mcp::connect(config::Config::from_iter({fake("many", "many-tools")}));
    EXPECT_THAT(warnings(connected),
                ElementsAre("MCP server `many`: lists 100000 tools, more than the 1000 that one "
                            "server may offer: the rest were left out"));
    auto names = tool_names(Mcp::extension(connected.state));
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.front(), "many_tool-0");
    EXPECT_EQ(names.back(), "many_tool-999");
    auto statuses = connected.state->list_servers();
    const auto* many = outcome<status::Outcome::Connected>(statuses[0]);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->tools.size(), 1000u);
}

// Both transports hand the model the same capped result.
TEST(Connect, ResultsAreCappedAlikeOverBothTransports) {
    tests::FakeHttp http;
    http.on_post([](const tests::Received& r, httplib::Response& res) {
        std::string method = r.rpc_method();
        // A JSON-RPC message without an `id` is a notification: it gets no result, just the status
        // 202.
        if (!r.body.contains("id")) {
            res.status = 202;
            return;
        }
        // A method not named below is answered with an empty result object.
        json result = json::object();
        if (method == "initialize")
            result = {{"protocolVersion", "2025-06-18"},
                      {"capabilities", {{"tools", json::object()}}},
                      {"serverInfo", {{"name", "fake"}, {"version", "1"}}}};
        else if (method == "tools/list")
            result = {{"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}}};
        else if (method == "tools/call")
            result = {{"content", {{{"type", "text"}, {"text", std::string(3 << 20, 'x')}}}}};
        res.set_content(tests::result_for(r, result), "application/json");
    });
    McpServer remote{"web", McpTransport::Http{http.url(), {}}, ProtocolEra::Legacy,
                     core::Duration{30, 0}, std::nullopt};
    auto connected = Mcp::connect(config::Config::from_iter({fake("local", "big-result"), remote}));
    EXPECT_THAT(warnings(connected), ElementsAre());
    auto extension = Mcp::extension(connected.state);
    // The server sends 3 << 20 = 3145728 bytes. The first 1 << 20 = 1048576 are kept, and the note
    // gives the remaining 2097152 as omitted.
    const std::string expected =
        "text:" + std::string(1 << 20, 'x') + "\n[\u2026 2097152 bytes omitted \u2026]";
    for (std::string tool : {"local_echo", "web_echo"}) {
        auto called = call(extension, tool, json::object());
        // The comparison sits inside EXPECT_TRUE so that a mismatch prints the size of the text
        // and not two strings of a megabyte each.
        EXPECT_TRUE(shown(called.outcome) == expected)
            << tool << ": " << shown(called.outcome).size();
    }
}

TEST(Connect, NothingConfiguredGivesOnlyTheCommand) {
    auto connected = Mcp::connect(config::Config{});
    auto extension = Mcp::extension(connected.state);
    // Without servers there are neither instructions nor tools, so the command is the first and
    // only item; in the tests above, the first item is the instructions.
    ASSERT_EQ(extension.items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<core::extension::command::Command>>(
        extension.items[0].kind));
}

TEST(Connect, SkippedServersFailWithTheirMessageInNameOrder) {
    // The third argument pairs servers that are not to be started with the reason. `b` is sorted
    // in between the configured `a` and `c`, and its warning carries the reason without
    // "connection failed", since no connection was tried.
    auto connected =
        Mcp::connect(config::Config::from_iter({fake("a", "legacy"), fake("c", "legacy")}), {},
                     {{fake("b", "legacy"), "not started: why"}});
    auto statuses = connected.state->list_servers();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].name, "b");
    ASSERT_TRUE(outcome<status::Outcome::Failed>(statuses[1]));
    EXPECT_EQ(outcome<status::Outcome::Failed>(statuses[1])->message, "not started: why");
    EXPECT_THAT(warnings(connected), ElementsAre("MCP server `b`: not started: why"));
}

// An entry that is not started stands in for a configured server of its name: one status per
// name, and the warning says which entry is kept.
TEST(Connect, ASkippedServerIsKeptOverAConfiguredOneOfItsName) {
    auto connected =
        Mcp::connect(config::Config::from_iter({fake("files", "legacy"), fake("other", "legacy")}),
                     {}, {{fake("files", "names"), "not started: why"}});
    auto statuses = connected.state->list_servers();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].name, "files");
    EXPECT_EQ(statuses[1].name, "other");
    const std::string message =
        "not started: why; this entry is kept over the saved server `files`, which is not "
        "started either";
    ASSERT_TRUE(outcome<status::Outcome::Failed>(statuses[0]));
    EXPECT_EQ(outcome<status::Outcome::Failed>(statuses[0])->message, message);
    EXPECT_THAT(warnings(connected), ElementsAre("MCP server `files`: " + message));
    // Neither entry named `files` offers tools: the skipped one is not started, and the configured
    // one gives way to it.
    EXPECT_THAT(tool_names(Mcp::extension(connected.state)), ElementsAre("other_echo"));
}

// Thousands of servers are connected a bounded number at a time: none fails for want of a
// thread, and the results still come in configuration order.
TEST(Connect, ManyServersShareABoundedNumberOfConnectionThreads) {
    std::mutex mutex;
    int running = 0;
    int most = 0;
    // This opener takes the place of real connections: it counts how many calls run at once and
    // then refuses, so 3000 servers need no process. It captures the counters by reference; they
    // outlive the call of Mcp::connect below.
    client::Opener opener =
        [&](const McpServer& server,
            core::Duration) -> std::expected<std::unique_ptr<transport::Transport>, error::Error> {
        {
            std::lock_guard lock(mutex);
            most = std::max(most, ++running);
        }
        // The first hundred servers stay open for 5 ms so that calls overlap and `most` can rise.
        // The sleep is outside the lock; inside it, no second call could be counted meanwhile.
        // Comparing the names as text works because they all have four digits.
        if (server.name < "0100") std::this_thread::sleep_for(5ms);
        std::lock_guard lock(mutex);
        --running;
        return std::unexpected(error::Error::Protocol{"refused " + server.name});
    };
    std::vector<McpServer> servers;
    // The padding to four digits makes the order of the names equal to that of the numbers.
    // Without it "10" would sort before "2", and the check by index below would fail.
    for (int i = 0; i < 3000; ++i)
        servers.push_back(fake(fmt::format("{:04}", i), "legacy"));
    auto connected = Mcp::connect(config::Config::from_iter(servers), {}, {}, opener);
    EXPECT_LE(most, static_cast<int>(sync::pool_size));
    auto statuses = connected.state->list_servers();
    ASSERT_EQ(statuses.size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(statuses[i].name, fmt::format("{:04}", i));
        const auto* failed = outcome<status::Outcome::Failed>(statuses[i]);
        ASSERT_TRUE(failed);
        ASSERT_EQ(failed->message, fmt::format("refused {:04}", i));
    }
}

// Servers that never answer: connecting them all takes about as long as their time-out, however
// many there are.
TEST(Connect, StalledServersAreWaitedForAllAtOnce) {
    // Declared before the HTTP server, so that it is destroyed after it: the handlers read the
    // flag for as long as they run.
    std::atomic<bool> stop = false;
    tests::FakeHttp stalled;
    stalled.on_post([&](const tests::Received&, httplib::Response& res) {
        // Holds the answer back for up to 3000 × 10 ms = 30 s, far beyond the time-out of 200 ms,
        // unless the test sets `stop` first.
        for (int i = 0; i < 3000 && !stop; ++i)
            std::this_thread::sleep_for(10ms);
        res.status = 202;
    });
    // Connects `count` stalled servers and returns the time taken. One warning for each shows that
    // all of them really failed, so a short time cannot come from servers left out.
    auto connecting = [&](int count) {
        std::vector<McpServer> servers;
        for (int i = 0; i < count; ++i)
            servers.push_back({fmt::format("s{:02}", i), McpTransport::Http{stalled.url(), {}},
                               ProtocolEra::Legacy, core::Duration::from_millis(200),
                               std::nullopt});
        auto started = std::chrono::steady_clock::now();
        auto connected = Mcp::connect(config::Config::from_iter(servers));
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(connected.warnings.size(), static_cast<std::size_t>(count));
        return took;
    };
    auto one = connecting(1);
    // The time for a single server is the measure. If servers were waited for in groups of 16,
    // then 17 would take two rounds and 40 three, while the bound stays below two.
    for (int count : {16, 17, 40}) {
        auto took = connecting(count);
        EXPECT_LT(took, 2 * one) << count << " servers took " << took / 1ms << " ms, one "
                                 << one / 1ms << " ms";
    }
    // Releases the handlers that are still sleeping, which could otherwise run on for the rest of
    // their 30 s.
    stop = true;
}

TEST(Connect, UnauthorisedHttpServersNeedAuthentication) {
    tests::FakeHttp locked;
    locked.on_post([](const tests::Received&, httplib::Response& res) {
        res.status = 401;
        res.set_content("login first", "text/plain");
    });
    tests::FakeHttp missing;
    missing.on_post([](const tests::Received&, httplib::Response& res) { res.status = 404; });
    auto record = [](std::string name, std::string url) {
        return McpServer{std::move(name), McpTransport::Http{std::move(url), {}}, ProtocolEra::Auto,
                         core::Duration{10, 0}, std::nullopt};
    };
    // Status 401 alone leads to the outcome that asks for authentication; 404 is an ordinary
    // failure. Both still give a warning, and the one for `locked` comes first by name.
    auto connected = Mcp::connect(config::Config::from_iter(
        {record("locked", locked.url()), record("missing", missing.url())}));
    EXPECT_TRUE(connected.state->requires_authentication("locked"));
    EXPECT_FALSE(connected.state->requires_authentication("missing"));
    auto statuses = connected.state->list_servers();
    ASSERT_TRUE(outcome<status::Outcome::AuthenticationRequired>(statuses[0]));
    EXPECT_EQ(outcome<status::Outcome::AuthenticationRequired>(statuses[0])->message,
              "server responded with HTTP 401: login first");
    EXPECT_TRUE(outcome<status::Outcome::Failed>(statuses[1]));
    EXPECT_EQ(
        warnings(connected)[0],
        "MCP server `locked`: connection failed: server responded with HTTP 401: login first");
}

// Servers "db" (slow) and "docs" with resources, and "plain" without.
class ResourceTools : public testing::Test {
  protected:
    void SetUp() override {
        // `broken` does connect and counts as a server with resources; its error appears only when
        // they are listed.
        connected = Mcp::connect(config::Config::from_iter(
            {fake("db", "resources-slow"), fake("docs", "resources"), fake("plain", "legacy"),
             fake("broken", "resources-failing")}));
        extension = Mcp::extension(connected.state);
    }
    std::string list(json arguments, std::string tool = "mcp_list_resources") {
        return shown(call(extension, tool, std::move(arguments)).outcome);
    }
    Mcp::Connected connected;
    core::extension::Extension extension;
};

TEST_F(ResourceTools, ListInServerOrderWithCursorsAndErrors) {
    EXPECT_THAT(
        tool_names(extension),
        ElementsAre("mcp_list_resources", "mcp_list_resource_templates", "mcp_read_resource",
                    "broken_echo", "db_echo", "docs_echo", "plain_echo"));
    auto schema = tests::tools_of(extension)[0]->info().parameters;
    // The schema offers just the servers that have resources, so `plain` is missing although it is
    // connected.
    EXPECT_EQ(schema["properties"]["server"]["enum"], json({"broken", "db", "docs"}));

    // The expected cursor notes where to go on for each server that has more, here `p2` for both.
    // `broken` is not in it, as its listing gave no page to continue from. The slow `db` still
    // comes before `docs`.
    std::string page = tools::resources::cursor::encode({{"db", {"p2"}}, {"docs", {"p2"}}});
    EXPECT_EQ(list(json::object()),
              R"j(json:{"errors":[{"error":"listing is broken (code -32603)","server":"broken"}],)j"
              R"("nextCursor":")" +
                  page +
                  R"(","resources":[)"
                  R"({"name":"a","server":"db","uri":"text://a"},)"
                  R"({"name":"a","server":"docs","uri":"text://a"}]})");
    // A continued list asks only the servers in the cursor, so the error of `broken` is not
    // repeated. The missing `nextCursor` marks the end.
    EXPECT_EQ(list({{"cursor", page}}),
              R"(json:{"resources":[{"name":"later","server":"db","uri":"text://later"},)"
              R"({"name":"later","server":"docs","uri":"text://later"}]})");
    std::string db = tools::resources::cursor::encode({{"db", {"p2"}}});
    // Given together with a server, a cursor has to belong to that server: the one for `db` is
    // refused for `docs` and accepted for `db`.
    EXPECT_EQ(list({{"cursor", db}, {"server", "docs"}}),
              "fail: cursor does not continue the list of `docs`");
    EXPECT_EQ(list({{"cursor", db}, {"server", "db"}}),
              R"(json:{"resources":[{"name":"later","server":"db","uri":"text://later"}]})");
    // A single added character makes the cursor invalid as a whole.
    EXPECT_EQ(list({{"cursor", db + "="}}),
              "fail: invalid cursor (pass the `nextCursor` of the previous call unchanged)");
    // This cursor is well formed, but it names a server without resources, and that is refused in
    // the same words as an unknown server.
    EXPECT_EQ(list({{"cursor", tools::resources::cursor::encode({{"plain", {"x"}}})}}),
              "fail: MCP server `plain` does not exist or has no resources (servers with "
              "resources: broken, db, docs)");
    // When one server is asked for by name, its error fails the whole call. In the list over all
    // servers the same error is just an entry in `errors` beside the results of the others.
    EXPECT_EQ(list({{"server", "broken"}}),
              "fail: failed to list resources: `broken`: listing is broken (code -32603)");
    // Unknown parameters are refused, not ignored. The first 40 characters are compared, which
    // ends within the word "parameters".
    EXPECT_EQ(list({{"server", "db"}, {"extra", 1}}).substr(0, 40),
              "fail: invalid mcp_list_resources paramet");
    EXPECT_EQ(
        list({{"server", "docs"}}, "mcp_list_resource_templates"),
        R"(json:{"resourceTemplates":[{"name":"t","server":"docs","uriTemplate":"text://{name}"}]})");
    EXPECT_EQ(call(extension, "mcp_list_resource_templates", json::object()).title,
              "List resource templates");
    // The title is made from the arguments even if they name a server that does not exist.
    EXPECT_EQ(call(extension, "mcp_list_resources", {{"server", "nope"}}).title,
              "List resources of nope");
}

// A page too large for one answer is handed out in parts that each fit into the output limit.
TEST(Resources, ListingsArePagedWithinTheOutputLimit) {
    auto connected = Mcp::connect(
        config::Config::from_iter({fake("many", "resources-many"), fake("docs", "resources")}));
    auto extension = Mcp::extension(connected.state);
    std::map<std::string, std::vector<std::string>> uris;
    json arguments = json::object();
    int calls = 0;
    // The bound of 100 calls ends the test if the cursors never run out. The break skips the
    // increment, so `calls` ends one below the number of calls made: a value above 3 means at
    // least five.
    for (; calls < 100; ++calls) {
        auto called = call(extension, "mcp_list_resources", arguments);
        auto* output = std::get_if<core::session::ToolOutcome::Output>(&called.outcome.kind);
        ASSERT_TRUE(output) << shown(called.outcome).substr(0, 200);
        ASSERT_EQ(output->contents.size(), 1u);
        const auto* listing = std::get_if<core::session::Content::Json>(&output->contents[0].kind);
        ASSERT_TRUE(listing) << shown(called.outcome).substr(0, 200);
        // The limit covers the whole serialised answer, including the cursor and the names around
        // the entries.
        EXPECT_LE(listing->value.dump().size(), tools::max_result);
        for (const auto& entry : listing->value["resources"])
            uris[entry["server"].get<std::string>()].push_back(entry["uri"].get<std::string>());
        if (!listing->value.contains("nextCursor")) break;
        arguments = {{"cursor", listing->value["nextCursor"]}};
    }
    EXPECT_GT(calls, 3);
    EXPECT_THAT(uris["docs"], ElementsAre("text://a", "text://later"));
    ASSERT_EQ(uris["many"].size(), 100'000u);
    // Checking every index proves that no entry is lost, repeated or moved where one part ends and
    // the next begins.
    for (int i = 0; i < 100'000; ++i)
        ASSERT_EQ(uris["many"][i], fmt::format("text://r{}", i));
}

TEST_F(ResourceTools, ReadOneContentOrTheArray) {
    auto read = [&](std::string uri) {
        return shown(
            call(extension, "mcp_read_resource", {{"server", "docs"}, {"uri", uri}}).outcome);
    };
    // A single content is unwrapped into text or a file, while two contents stay together as the
    // JSON array.
    EXPECT_EQ(read("text://a"), "text:A");
    EXPECT_EQ(read("blob://b"), "file:application/octet-stream:AAEC");
    EXPECT_EQ(read("two://c"),
              R"(json:[{"text":"1","uri":"two://c"},{"text":"2","uri":"two://c"}])");
    // "AA=" is not valid base64, as its length is no multiple of four. The content is therefore
    // not turned into a file but shown as the server sent it, inside the array.
    EXPECT_EQ(read("bad://d"), R"(json:[{"blob":"AA=","uri":"bad://d"}])");
    EXPECT_EQ(read("none://"), "fail: `resources/read` result has no `contents` array");
    // With an unknown parameter the arguments do not parse, so the title falls back to the general
    // one and the call fails.
    auto extra = call(extension, "mcp_read_resource", {{"server", "docs"}, {"uri", "u"}, {"x", 1}});
    EXPECT_EQ(extra.title, "Read an MCP resource");
    EXPECT_TRUE(shown(extra.outcome).starts_with("fail: invalid mcp_read_resource parameters: "));
    EXPECT_EQ(call(extension, "mcp_read_resource", {{"server", "docs"}, {"uri", "text://a"}}).title,
              "Read text://a from docs");
}

TEST(Drop, ServersThatIgnoreTheirInputsEndCloseTogether) {
    std::vector<McpServer> servers;
    for (int i = 0; i < 4; ++i)
        servers.push_back(fake("s" + std::to_string(i), "ignore-eof"));
    auto connected = Mcp::connect(config::Config::from_iter(servers));
    ASSERT_TRUE(connected.warnings.empty());
    auto extension = Mcp::extension(connected.state);
    auto started = std::chrono::steady_clock::now();
    // The tools in the extension keep the connections alive as well, so resetting the state closes
    // nothing yet.
    connected.state.reset();
    extension.items.clear();  // the last holder closes all four
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that closing does wait for servers that ignore the end of their input.
    // With 2 s of grace each, four closed one after another would need 8 s, so staying below 6 s
    // means that the waits overlap.
    EXPECT_GT(took, 1500ms);
    EXPECT_LT(took, 6s) << "one shutdown grace each would take 8 s";
}

}  // namespace
}  // namespace mcp
