/*
 * Runs the `korvel mcp` commands for searching, adding, listing, testing and removing servers as
 * separate processes, and checks exit status, output and the rows left in the database. The
 * commands of a test share one `Home`, so what `add` saves is what a later `list` or `test` finds.
 * Results are expected on standard output, hints and errors on standard error. Servers to connect
 * to are a local HTTP endpoint, a fake server program, or Node peers, whose tests are skipped when
 * those are not installed.
 */
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/run/tests/binary.hpp"
#include "extensions/mcp/tests/node_program.hpp"
#include "extensions/mcp/tests/peers.hpp"

namespace {

using binary::Home;
using binary::korvel;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The identifier is what stands before the first space of a row; a row without a space is taken
// whole.
std::vector<std::string> identifiers(const std::string& rows) {
    std::vector<std::string> out;
    for (const auto& line : binary::lines(rows))
        out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// The saved servers as the database holds them, one row each by name, and an empty string when
// there are none. Tests look here for what was really stored, not for what a command claims.
std::string saved(const Home& home) {
    return binary::sqlite(home.database(), "SELECT name, server FROM mcp_servers ORDER BY name");
}

TEST(McpSearch, RowsComeBestFirstWithAlignedColumns) {
    Home home;
    auto cal = korvel(home, {"mcp", "search", "cal"});
    EXPECT_EQ(cal.status, 0) << cal.err;
    auto found = identifiers(cal.out);
    // `google-calendar` has 15 characters, so the 7 of `cal-com` are followed by 8 of padding and
    // 2 between columns, the ten spaces expected below.
    EXPECT_THAT(found, ::testing::ElementsAre("cal-com", "calendly", "google-calendar"));
    // Identifier and name padded to the widest of the matches, then the OAuth column.
    EXPECT_THAT(cal.out, StartsWith("cal-com          Cal.com          oauth  https://"));

    auto google = identifiers(korvel(home, {"mcp", "search", "google"}).out);
    // The eleven `google-` rows by their identifiers, then gmail through its googleapis.com URL.
    ASSERT_EQ(google.size(), 12u);
    // Both sides must agree: indexes 0 to 10 have to start with `google-`, and index 11 must not.
    for (std::size_t i = 0; i < google.size(); ++i)
        EXPECT_EQ(google[i].rfind("google-", 0) == 0, i < 11) << google[i];
    EXPECT_EQ(google.back(), "gmail");
    for (const auto* office : {"google-docs", "google-sheets", "google-slides"})
        EXPECT_NE(std::find(google.begin(), google.end(), office), google.end()) << office;
    // A word also matches inside an identifier, as `mail` does in `fastmail` and `gmail`.
    EXPECT_THAT(identifiers(korvel(home, {"mcp", "search", "mail"}).out),
                ::testing::ElementsAre("fastmail", "gmail", "superhuman-mail"));
    auto docs = korvel(home, {"mcp", "search", "openai", "docs"});
    // Without OAuth the column stays but is blank: its 5 characters and the 2 spaces on either
    // side give the 9 spaces before the URL.
    EXPECT_EQ(docs.out, "openai-docs  OpenAI Docs         https://developers.openai.com/mcp\n");

    auto words = korvel(home, {"mcp", "search", "google", "drive"});
    EXPECT_EQ(identifiers(words.out).front(), "google-drive");
    auto all = korvel(home, {"mcp", "search"});
    // Without words the whole catalog is listed, so this number changes whenever a server is added
    // to or taken from it.
    EXPECT_EQ(binary::lines(all.out).size(), 101u);
    EXPECT_THAT(all.out, HasSubstr("\ndeepwiki  "));
    EXPECT_THAT(all.out, Not(HasSubstr("DeepWiki                      oauth")));

    auto none = korvel(home, {"mcp", "search", "zzqx"});
    // Finding nothing is not an error: the status stays 0, standard output stays empty for
    // scripts, and the advice goes to standard error.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "No catalog servers match `zzqx`; add any other server with `korvel mcp add <name> "
              "--url <url>` or `--command <command>`\n");
}

TEST(McpAdd, ACatalogServerIsSavedWithTheLoginHint) {
    Home home;
    auto added = korvel(home, {"mcp", "add", "github", "--timeout", "120000"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Saved MCP server `github`\n");
    // The hint is kept apart from the result line, which alone goes to standard output.
    EXPECT_EQ(added.err, "GitHub supports OAuth; log in with `korvel mcp auth github`\n");
    EXPECT_THAT(saved(home), HasSubstr("\"timeout_ms\":120000"));
    auto slack = korvel(home, {"mcp", "add", "slack"});
    EXPECT_EQ(slack.status, 0) << slack.err;
    EXPECT_EQ(slack.err, "Slack supports OAuth; log in with `korvel mcp auth slack`\n");
    EXPECT_THAT(saved(home), HasSubstr("https://mcp.slack.com/mcp"));
    // Without OAuth support, or at another URL, there is nothing to log in to.
    auto plain = korvel(home, {"mcp", "add", "deepwiki"});
    EXPECT_EQ(plain.err, "");
    // The name is that of a catalog server, but the given URL wins and replaces the entry saved
    // above, and the OAuth hint goes with it.
    auto moved = korvel(home, {"mcp", "add", "github", "--url", "https://example.com/mcp"});
    EXPECT_EQ(moved.out, "Saved MCP server `github`\n");
    EXPECT_EQ(moved.err, "");
    EXPECT_THAT(saved(home), HasSubstr("https://example.com/mcp"));
}

TEST(McpAdd, RefusalsSaveNothing) {
    struct Case {
        std::vector<std::string> line;
        std::string error;
    };
    // All cases share one home, so the single look at the database after the loop covers each of
    // them.
    Home home;
    for (const auto& [line, error] : std::vector<Case>{
             {{"nothere"},
              "`nothere` is not in the catalog; give --url or --command, or find a server with "
              "`korvel mcp search`"},
             {{"x", "--url", "ftp://h/"},
              "an MCP server URL must use HTTP or HTTPS and include a host"},
             {{"x", "--url", "  "}, "an HTTP MCP server needs a non-empty URL"},
             {{"x", "--command", "node 'a"},
              "invalid MCP command line: unmatched quote or trailing escape"},
             {{"x", "--command", " "}, "a stdio MCP server needs a non-empty command"},
             {{},
              "give a server name, with --url or --command for a custom server; `korvel mcp "
              "search` lists the servers that need only their name"},
         }) {
        std::vector<std::string> arguments{"mcp", "add"};
        arguments.insert(arguments.end(), line.begin(), line.end());
        auto outcome = korvel(home, arguments);
        // Status 1 is for lines that parse but ask for something that cannot be saved. Options
        // that do not fit together end with 2, as the next test shows.
        EXPECT_EQ(outcome.status, 1) << line.front();
        EXPECT_EQ(outcome.err, "Error: " + error + "\n");
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(saved(home), "");
}

TEST(McpAdd, TheCommandLineRefusesOptionsThatDoNotFit) {
    Home home;
    // Among these are an option without the kind of server it belongs to (`--header` without a
    // URL, `--env` without a command), two kinds at once, a timeout of 0, a name with a space, a
    // header without `=`, and extra words that no `--` introduces.
    for (const auto& line : std::vector<std::vector<std::string>>{
             {"mcp"},
             {"mcp", "add", "x", "--header", "A=b"},
             {"mcp", "add", "x", "--url", "https://a/", "--command", "y"},
             {"mcp", "add", "x", "--url", "https://a/", "--timeout", "0"},
             {"mcp", "add", "a b", "--url", "https://a/"},
             {"mcp", "add", "x", "--url", "https://a/", "--header", "nope"},
             {"mcp", "add", "x", "--command", "y", "a", "b"},
             {"mcp", "add", "x", "--env", "A=b"},
             {"mcp", "add", "--url", "https://a/"},
             {"mcp", "add", "x", "--url", "https://a/", "--protocol-era", "new"},
         }) {
        auto outcome = korvel(home, line);
        EXPECT_EQ(outcome.status, 2) << fmt::format("{}", fmt::join(line, " "));
    }
    // Unlike `nope` above, `=v` does have its `=`, but the name before it is empty, which has a
    // message of its own.
    auto empty_name = korvel(home, {"mcp", "add", "x", "--url", "https://a/", "--header", "=v"});
    EXPECT_THAT(empty_name.err,
                HasSubstr("names must be non-empty and contain no whitespace or control "
                          "characters"));
}

TEST(McpAdd, CustomServersKeepWhatWasTyped) {
    Home home;
    // Only the blanks around the URL are dropped. The capitals and the `${KEY}` placeholder have
    // to reach the database as typed.
    auto url = korvel(
        home, {"mcp", "add", "web", "--url", "  HTTPS://Example.com/mcp?k=${KEY} ", "--header",
               "X-Api-Key=s3cret", "--header", "X-Api-Key=s3cret2", "--protocol-era", "legacy"});
    EXPECT_EQ(url.status, 0) << url.err;
    EXPECT_EQ(url.err, "");
    // The command is split by shell-like quoting: `node` is the program, `my srv.js` and `#x` lose
    // their quotes, and `a#b` stays whole because `#` starts no comment. What follows `--` is
    // added at the end, giving the four arguments checked below.
    auto local = korvel(home, {"mcp", "add", "files", "--command", "node \"my srv.js\" '#x' a#b",
                               "--cwd", "sub", "--env", "A=1", "--env", "A=2", "--", "--flag"});
    EXPECT_EQ(local.status, 0) << local.err;
    // Port 80 is the default for HTTP and could be dropped without changing the meaning; it must
    // still be kept.
    auto upper = korvel(home, {"mcp", "add", "up", "--url", "HTTP://Example.COM:80/x"});
    EXPECT_EQ(upper.status, 0) << upper.err;
    auto vars = korvel(home, {"mcp", "add", "v", "--command", "srv", "--cwd", "${HOME}/x"});
    EXPECT_EQ(vars.status, 0) << vars.err;
    const auto rows = saved(home);
    EXPECT_THAT(rows, HasSubstr("\"url\":\"HTTPS://Example.com/mcp?k=${KEY}\""));
    EXPECT_THAT(rows, HasSubstr("\"url\":\"HTTP://Example.COM:80/x\""));
    // The headers are stored as one sealed string that starts with `v1:`, not as a readable
    // object.
    EXPECT_THAT(rows, HasSubstr("\"headers\":\"v1:"));
    // `s3cret` is also the start of `s3cret2`, so this one search covers both values.
    EXPECT_THAT(rows, Not(HasSubstr("s3cret")));
    EXPECT_THAT(rows, HasSubstr("\"protocol_era\":\"legacy\""));
    EXPECT_THAT(rows, HasSubstr("\"args\":[\"my srv.js\",\"#x\",\"a#b\",\"--flag\"]"));
    EXPECT_THAT(rows, HasSubstr("\"env\":\"v1:"));
    // A relative directory is made absolute against the one `add` ran in, so the server can later
    // be started from elsewhere. A directory that begins with `${HOME}` is left as it is.
    EXPECT_THAT(rows, HasSubstr("\"cwd\":\"" + (home.work() / "sub").string() + "\""));
    EXPECT_THAT(rows, HasSubstr("\"cwd\":\"${HOME}/x\""));

    // Adding again under the same name replaces the server and drops its credential.
    auto again = korvel(home, {"mcp", "add", "web", "--url", "https://example.com/other"});
    EXPECT_EQ(again.out, "Saved MCP server `web`\n");
    EXPECT_THAT(saved(home), Not(HasSubstr("s3cret")));
}

// An MCP endpoint on 127.0.0.1 that refuses every request, noting the key header it was sent.
class KeyNoting {
  public:
    KeyNoting() {
        server_.Post("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
            // The server calls this handler on threads of its own while the test may be reading
            // the keys, so both sides take the lock.
            std::lock_guard lock(mutex_);
            // A request without the header is noted as an empty string, so the list has one entry
            // for each request.
            keys_.push_back(request.get_header_value("X-Api-Key"));
            response.status = 500;
        });
        // Binding comes first and on this thread, so the port chosen by the system is known before
        // anyone can ask for `url()`.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Once the constructor returns, the server is running and can take a request at once.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~KeyNoting() {
        // `stop` makes the listening call return so that the thread can be joined; destroying a
        // thread that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/mcp", port_); }
    // Returns a copy made under the lock, so the caller can go through it while requests still
    // come in.
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> keys_;
};

TEST(McpAdd, SecretsOfHeadersAndEnvironmentsAreSealedYetUsed) {
    Home home;
    KeyNoting remote;
    auto script = home.root / "check.sh";
    // The script exits with 7 unless the token arrives in its environment in clear, and only then
    // becomes the fake server. A successful check of this server thus proves that the sealed value
    // was opened again.
    home.write("check.sh",
               fmt::format("[ \"$SERVER_TOKEN\" = env-s3cret ] || exit 7\nexec {} legacy\n",
                           MCP_FAKE_SERVER));
    auto local = korvel(home, {"mcp", "add", "local", "--command", "sh " + script.string(), "--env",
                               "SERVER_TOKEN=env-s3cret"});
    ASSERT_EQ(local.status, 0) << local.err;
    auto keyed = korvel(home, {"mcp", "add", "remote", "--url", remote.url(), "--header",
                               "X-Api-Key=header-s3cret"});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    const auto rows = saved(home);
    EXPECT_THAT(rows, Not(HasSubstr("s3cret")));
    // Even the name of the variable is hidden, not just its value.
    EXPECT_THAT(rows, Not(HasSubstr("SERVER_TOKEN")));

    // Keeps a proxy set on the machine from taking the request meant for 127.0.0.1.
    auto listed = korvel(home, {"mcp", "list"}, std::nullopt,
                         {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}});
    // The remote row fails because the endpoint answers each request with status 500; the local
    // server is reported all the same.
    EXPECT_EQ(listed.out, "local   stdio  ok, 1 tool\nremote  http   failed\n") << listed.err;
    EXPECT_THAT(listed.err + listed.out, Not(HasSubstr("s3cret")));
    auto keys = remote.keys();
    ASSERT_FALSE(keys.empty());
    // The key must already be on the first request and in its original form, although the row in
    // the database holds it sealed.
    EXPECT_EQ(keys.front(), "header-s3cret");
    auto tested = korvel(home, {"mcp", "test", "local"});
    EXPECT_EQ(tested.out, "local  stdio  ok, 1 tool\n") << tested.err;
}

TEST(McpAdd, ALocalPeerIsListedThenRemoved) {
    auto server = mcp::tests::peer("@modelcontextprotocol/server-filesystem/dist/index.js");
    if (!server) GTEST_SKIP() << mcp::tests::peers_missing;
    Home home;
    auto added =
        korvel(home, {"mcp", "add", "files", "--command", "node " + server->string() + " ."});
    EXPECT_EQ(added.out, "Saved MCP server `files`\n");
    auto listed = korvel(home, {"mcp", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The number of tools is that of the installed server package, so updating the package may
    // change it.
    EXPECT_EQ(listed.out, "files  stdio  ok, 14 tools\n");
    auto removed = korvel(home, {"mcp", "remove", "files"});
    EXPECT_EQ(removed.out, "Removed MCP server `files`\n");
    // The name has to be gone from the store as well, so testing it fails on the lookup and starts
    // no server.
    auto tested = korvel(home, {"mcp", "test", "files"});
    EXPECT_EQ(tested.err, "Error: no saved MCP server named `files`\n");
}

TEST(McpAdd, ASilentServerTimesOutAndLeavesNoProcess) {
    Home home;
    // Fractions of a second unique to this run name the sleeps, so that they can be looked for.
    const auto mark = std::to_string(std::random_device{}() % 1000000);
    // The shell leaves one sleep in the background and turns itself into the other, so the server
    // is two processes and neither ever answers. Ending only the one that was started directly
    // would leave `sleep 300.` behind.
    const auto line = "sh -c 'sleep 300." + mark + " & exec sleep 301." + mark + "'";
    auto added = korvel(home, {"mcp", "add", "slow", "--timeout", "1500", "--command", line});
    ASSERT_EQ(added.status, 0) << added.err;
    const auto started = std::chrono::steady_clock::now();
    auto listed = korvel(home, {"mcp", "list"});
    // Leaves room beyond the 1.5 second timeout for ending the processes, yet is far below the 300
    // seconds that waiting for the sleeps would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
    EXPECT_EQ(listed.out, "slow  stdio  failed\n");
    EXPECT_THAT(listed.err, HasSubstr("`initialize` timed out after 1500 ms"));
    // `30[01]` covers both sleeps, and the mark keeps those of other runs out. `pgrep` ends with 1
    // when nothing matches, which is the wanted result here.
    auto left = binary::spawn({"pgrep", {"-f", "sleep 30[01]\\." + mark}}, std::nullopt);
    EXPECT_EQ(left.status, 1) << left.out;
}

TEST(McpAdd, AnHttpPeerIsCheckedAndItsSessionEnded) {
    auto server = mcp::tests::server_everything();
    if (!server) GTEST_SKIP() << mcp::tests::peers_missing;
    // The peer takes its port from the environment, so a free one has to be picked before it
    // starts.
    const auto port = mcp::tests::free_port();
    mcp::tests::NodeProgram node({server->string(), "streamableHttp"},
                                 {{"PORT", std::to_string(port)}});
    // Waits until the peer says that it is listening; a check made earlier could be refused and
    // would look like a failed server.
    ASSERT_TRUE(node.shows("listening on port")) << node.output();
    Home home;
    const auto url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    ASSERT_EQ(korvel(home, {"mcp", "add", "ev", "--url", url}).status, 0);
    auto listed = korvel(home, {"mcp", "list"}, std::nullopt, {{"NO_PROXY", "127.0.0.1"}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // `http` is padded to the width of `stdio` even though no such row is listed.
    EXPECT_EQ(listed.out, "ev  http   ok, 13 tools\n");
    // The check must not leave its session open at the server. The peer's message may show up only
    // after `korvel` has ended, hence the wait of up to five seconds.
    EXPECT_TRUE(node.shows("Received session termination request", std::chrono::seconds(5)))
        << node.output();
}

}  // namespace
