#include <httplib.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bin/mcp/tests/saved_servers.hpp"
#include "bin/run/tests/binary.hpp"
#include "extensions/mcp/tests/node_program.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "platform/socket_owner.hpp"

namespace {

using binary::Home;
using binary::korvel;
using core::store::mcp::McpServer;
using mcp_binary::no_proxy;
using mcp_binary::save;
using mcp_binary::stored;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The OAuth fake program: an authorization server with a protected MCP endpoint at /mcp.
class OAuthFake {
  public:
    OAuthFake() {
        platform::process::Command command{MCP_OAUTH_FAKE_SERVER, {}};
        command.input = platform::process::Stdio::Pipe;
        command.output = platform::process::Stdio::Pipe;
        command.environment = no_proxy;
        auto child = platform::process::Child::spawn(command);
        if (!child) throw std::runtime_error("cannot start the OAuth fake");
        child_.emplace(std::move(*child));
        std::string line;
        std::array<char, 64> buffer{};
        const auto deadline = platform::process::Clock::now() + 30s;
        while (line.find('\n') == std::string::npos) {
            auto got = child_->output->read(buffer, deadline);
            if (!got || *got == 0) throw std::runtime_error("the OAuth fake printed no port");
            line.append(buffer.data(), *got);
        }
        port_ = std::stoi(line);
    }
    ~OAuthFake() {
        child_->input->close();
        (void)child_->wait(platform::process::Clock::now() + 10s);
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  private:
    std::optional<platform::process::Child> child_;
    int port_ = 0;
};

McpServer demo(const std::string& url) {
    return mcp_binary::http("demo", url, 10000);
}

// The browser's part: the authorization URL fetched, and its redirect followed to the listener.
void follow(const std::string& authorization_url) {
    const auto rest = authorization_url.substr(authorization_url.find("/authorize"));
    const auto origin = authorization_url.substr(0, authorization_url.find("/authorize"));
    httplib::Client fake(origin);
    auto answer = fake.Get(rest);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302);
    const auto target = answer->get_header_value("Location");
    const auto path = target.find("/auth/callback");
    ASSERT_NE(path, std::string::npos) << target;
    httplib::Client listener(target.substr(0, path));
    listener.set_read_timeout(30, 0);
    auto landed = listener.Get(target.substr(path));
    ASSERT_TRUE(landed) << target;
}

// What `mcp auth demo` printed after its authorization URL, found on stderr after `origin`,
// was followed.
struct Login {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Login log_in(const Home& home, const std::string& origin,
             const std::function<void(const std::string& url)>& meanwhile = {}) {
    Login login;
    platform::process::Command command{KORVEL_EXECUTABLE, {"mcp", "auth", "demo"}};
    command.environment = home.environment();
    command.environment.insert(command.environment.end(), no_proxy.begin(), no_proxy.end());
    command.directory = home.work();
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    if (!child) {
        ADD_FAILURE() << child.error().message();
        return login;
    }
    const auto deadline = platform::process::Clock::now() + 60s;
    std::array<char, 4096> buffer{};
    std::string url;
    while (url.empty()) {
        auto got = child->error->read(buffer, deadline);
        if (!got || *got == 0) {
            ADD_FAILURE() << "no authorization URL: " << login.err;
            child->kill();
            (void)child->wait(deadline);
            return login;
        }
        login.err.append(buffer.data(), *got);
        const auto at = login.err.find(origin + "/authorize?");
        if (at != std::string::npos && login.err.find('\n', at) != std::string::npos)
            url = login.err.substr(at, login.err.find('\n', at) - at);
    }
    if (meanwhile) meanwhile(url);
    follow(url);
    login.out = binary::read_all(*child->output, deadline);
    login.err += binary::read_all(*child->error, deadline);
    auto status = child->wait(deadline);
    if (status) login.status = status->code;
    return login;
}

TEST(McpAuthBinary, ABrowserLoginSavesSealedTokensThatTheCheckUses) {
    OAuthFake fake;
    Home home;
    save(home, {demo(fake.url())});

    auto login = log_in(home, "http://127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_EQ(login.status, std::optional<int>(0)) << login.err;
    EXPECT_EQ(login.out, "Authenticated MCP server `demo`\n");

    const auto row = stored(home);
    EXPECT_THAT(row, HasSubstr("\"credential\":\"v1:"));
    for (const auto* secret : {"access-Tok3n", "refresh-Tok3n", "s3cr:t+Secret"})
        EXPECT_THAT(row + login.out + login.err, Not(HasSubstr(secret)));

    auto listed = korvel(home, {"mcp", "list"}, std::nullopt, no_proxy);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "demo  http   ok, 0 tools\n");
}

// The decoded value of the first pair of the URL's query with that name; empty when none.
std::string query_value(const std::string& url, const std::string& name) {
    for (auto at = url.find('?'); at != std::string::npos; at = url.find('&', at)) {
        ++at;
        if (url.compare(at, name.size() + 1, name + "=") != 0) continue;
        auto end = url.find('&', at);
        auto value = url.substr(at + name.size() + 1,
                                end == std::string::npos ? end : end - at - name.size() - 1);
        return httplib::detail::decode_url(value, true);
    }
    return "";
}

// What curl got from the URL: status line, headers and body; run as nobody with `stranger`.
std::string fetch(const std::string& url, bool stranger) {
    std::vector<std::string> arguments = {"--silent", "--include", "--max-time", "10", url};
    if (stranger)
        arguments.insert(arguments.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "curl"});
    return binary::spawn({stranger ? "setpriv" : "curl", arguments}, std::nullopt).out;
}

TEST(McpAuthBinary, AWaitingLoginTakesOnlyItsOwnUsersRedirectWithItsState) {
    OAuthFake fake;
    Home home;
    save(home, {demo(fake.url())});
    bool root = platform::socket_owner::own_user() == 0;
    auto login = log_in(home, "http://127.0.0.1:" + std::to_string(fake.port()),
                        [&](const std::string& url) {
                            auto callback = query_value(url, "redirect_uri");
                            auto state = query_value(url, "state");
                            ASSERT_TRUE(callback.starts_with("http://127.0.0.1:")) << url;
                            ASSERT_FALSE(state.empty()) << url;
                            if (root) {
                                // Knowing the state gives another user nothing.
                                auto stolen = fetch(callback + "?code=stolen&state=" + state, true);
                                EXPECT_THAT(stolen, Not(HasSubstr("200 OK"))) << stolen;
                                EXPECT_THAT(stolen, Not(HasSubstr("close this page"))) << stolen;
                            }
                            auto forged = fetch(callback + "?code=forged&state=other", false);
                            EXPECT_THAT(forged, HasSubstr("HTTP/1.1 400 Bad Request\r\n"));
                            EXPECT_THAT(forged, HasSubstr("does not belong to the login"));
                        });
    EXPECT_EQ(login.status, std::optional<int>(0)) << login.err;
    EXPECT_EQ(login.out, "Authenticated MCP server `demo`\n");
    if (!root) GTEST_SKIP() << "only root can run a client as another user";
}

// The MCP TypeScript SDK's example server, guarded by its demo authorization server.
TEST(McpAuthBinary, LogsInToTheSdkExampleThroughItsDemoAuthorizationServer) {
    auto example = ::mcp::tests::peer(
        "@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
    if (!example) GTEST_SKIP() << ::mcp::tests::peers_missing;
    auto mcp_port = ::mcp::tests::free_port();
    auto auth_port = ::mcp::tests::free_port();
    ::mcp::tests::NodeProgram node(
        {example->string(), "--oauth"},
        {{"MCP_PORT", std::to_string(mcp_port)}, {"MCP_AUTH_PORT", std::to_string(auth_port)}});
    ASSERT_TRUE(node.shows("Authorization Server listening")) << node.output();
    ASSERT_TRUE(node.shows("MCP Streamable HTTP Server listening")) << node.output();
    Home home;
    save(home, {demo(fmt::format("http://localhost:{}/mcp", mcp_port))});

    auto login = log_in(home, fmt::format("http://localhost:{}", auth_port));
    EXPECT_EQ(login.status, std::optional<int>(0)) << login.err << node.output();
    EXPECT_EQ(login.out, "Authenticated MCP server `demo`\n");
    EXPECT_THAT(stored(home), HasSubstr("\"credential\":\"v1:"));

    auto listed = korvel(home, {"mcp", "list"}, std::nullopt, no_proxy);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "demo  http   ok, 7 tools\n") << node.output();
}

TEST(McpAuthBinary, AnAcceptedTokenIsSavedAndARefusedOneKeepsTheOld) {
    OAuthFake fake;
    Home home;
    save(home, {demo(fake.url())});
    auto before = korvel(home, {"mcp", "test", "demo"}, std::nullopt, no_proxy);
    EXPECT_EQ(before.out, "demo  http   auth required\n");

    auto accepted = korvel(home, {"mcp", "auth", "demo", "--token"}, " access-Tok3n \n", no_proxy);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "Authenticated MCP server `demo`\n");
    const auto saved = stored(home);
    EXPECT_THAT(saved, HasSubstr("\"credential\":\"v1:"));
    EXPECT_THAT(saved, Not(HasSubstr("access-Tok3n")));
    auto tested = korvel(home, {"mcp", "test", "demo"}, std::nullopt, no_proxy);
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "demo  http   ok, 0 tools\n");

    auto refused = korvel(home, {"mcp", "auth", "demo", "--token"}, "wrong-tok\n", no_proxy);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: could not authenticate MCP server `demo`; the token was not saved\n");
    EXPECT_EQ(stored(home), saved);
    EXPECT_EQ(korvel(home, {"mcp", "test", "demo"}, std::nullopt, no_proxy).out,
              "demo  http   ok, 0 tools\n");
}

}  // namespace
