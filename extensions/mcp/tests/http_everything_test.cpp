/*
 * Runs the client against real Node programs and checks both what it reports and what went over
 * the wire. An HTTP test starts the program on a free port, waits for its listening line and
 * connects; the standard I/O test lets the client start the program itself. The opener handed to
 * the client wraps each transport in a recorder, and all recorders of a test append to one shared
 * vector, so a reconnect continues the same log. One test also puts a relay between client and
 * server to read headers and raw bodies. Tests are skipped when their npm packages are absent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "extensions/mcp/client.hpp"
#include "extensions/mcp/tests/fake_http.hpp"
#include "extensions/mcp/tests/node_program.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "extensions/mcp/transport/open.hpp"
#include "platform/process.hpp"
#include "platform/tcp.hpp"

// The client against npm-published peers: server-everything over Streamable HTTP and standard
// I/O, and the SDK's example server, which forgets its sessions when it restarts.
namespace mcp::client {
namespace {

using namespace std::chrono_literals;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using ::mcp::tests::free_port;
using Node = ::mcp::tests::NodeProgram;

// What each request of a transport came to, and when.
struct Seen {
    std::string method;
    std::string outcome;  // "result", "error {code}" or the failure's text
    Clock::time_point sent;
    Clock::time_point answered;
};

// Forwards everything to the inner transport but logs requests alone. Notifications leave no
// entry, so the second entry in `seen` is the second request, even if a notification went out in
// between.
class Recording final : public transport::Transport {
  public:
    Recording(std::unique_ptr<transport::Transport> inner, std::shared_ptr<std::vector<Seen>> seen)
        : inner_(std::move(inner)), seen_(std::move(seen)) {}
    status::TransportKind kind() const override { return inner_->kind(); }
    std::expected<protocol::Reply, error::Error> request(transport::Call call) override {
        // The method is copied before the call is moved into the inner transport; afterwards
        // `call` no longer holds it reliably.
        Seen entry{call.method, "", Clock::now(), {}};
        auto outcome = inner_->request(std::move(call));
        entry.answered = Clock::now();
        // Two layers are told apart: the outer error is a failure of the transport, the inner one
        // a JSON-RPC error that the server sent. A 400 with code -32000 in its body is logged as
        // "error -32000", a lost session as "server session expired".
        entry.outcome = !outcome               ? outcome.error().display()
                        : outcome->has_value() ? "result"
                                               : "error " + std::to_string(outcome->error().code);
        // Entries are added once the outcome is known and without a lock, so the tests send their
        // requests from one thread.
        seen_->push_back(entry);
        return outcome;
    }
    std::expected<void, error::Error> notify(transport::Call call) override {
        return inner_->notify(std::move(call));
    }
    void answer_requests(bool answering) override { inner_->answer_requests(answering); }
    bool is_closed() const override { return inner_->is_closed(); }

  private:
    std::unique_ptr<transport::Transport> inner_;
    std::shared_ptr<std::vector<Seen>> seen_;
};

// The returned opener shares both the log and the counter with the test, so they stay readable
// after the client is gone.
Opener recording(std::shared_ptr<std::vector<Seen>> seen, std::shared_ptr<int> opened) {
    return [seen, opened](const McpServer& server, core::Duration grace)
               -> std::expected<std::unique_ptr<transport::Transport>, error::Error> {
        // Counted before the transport is opened, so a failed attempt counts too. One connection
        // gives 1, a reconnect makes it 2.
        ++*opened;
        auto inner = TRY(transport::open(server, grace));
        return std::make_unique<Recording>(std::move(inner), seen);
    };
}

// Passes requests on to a server and records what reached it; bodies are passed whole, which
// suits the peers, whose event streams end with their answer.
class Relay {
  public:
    explicit Relay(std::uint16_t port) : upstream_("127.0.0.1", port) {
        // The handler captures `this`, so the relay has to stay where it was built for as long as
        // its server runs.
        auto pass = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                // Parsing without exceptions turns a body that is not JSON, such as the empty one
                // of a DELETE, into a discarded value instead of throwing inside the handler.
                tests::Received seen{req.method, req.headers,
                                     json::parse(req.body, nullptr, false)};
                received_.push_back(std::move(seen));
            }
            httplib::Headers headers;
            // Host and Content-Length describe the connection to the relay and are set anew by the
            // upstream client. Content-Type goes to Post as an argument, so copying it as well
            // would send it twice.
            for (const auto& [name, value] : req.headers)
                if (name != "Host" && name != "Content-Length" && name != "Content-Type" &&
                    name != "Accept-Encoding")
                    headers.emplace(name, value);
            auto answer = req.method == "DELETE"
                              ? upstream_.Delete("/mcp", headers)
                              : upstream_.Post("/mcp", headers, req.body,
                                               req.get_header_value("Content-Type"));
            // Without an upstream response there is nothing to dereference. The request stays in
            // `received_` with no partner in `answers_`, so the two lists share their indexes only
            // while every request is answered and they come one at a time.
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            {
                std::lock_guard lock(mutex_);
                answers_.push_back(answer->get_header_value("Content-Type") + "\n" + answer->body);
            }
            // The session id is the one response header copied besides the content type. Without
            // it the client would not learn its session and would send later requests without one.
            if (answer->has_header("Mcp-Session-Id"))
                res.set_header("Mcp-Session-Id", answer->get_header_value("Mcp-Session-Id"));
            res.set_content(answer->body, answer->get_header_value("Content-Type"));
        };
        server_->Post("/mcp", pass);
        server_->Delete("/mcp", pass);
    }

    std::string url() const { return server_.url("/mcp"); }
    std::vector<tests::Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Each answer's content type, a line feed and its body.
    std::vector<std::string> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    httplib::Client upstream_;
    std::mutex mutex_;
    std::vector<tests::Received> received_;
    std::vector<std::string> answers_;
    // Declared last and so destroyed first, while the mutex, the lists and the upstream client
    // that its handlers use still exist.
    loopback::HttpServer server_;
};

McpServer over_http(std::uint16_t port) {
    return {"everything",
            McpTransport::Http{fmt::format("http://127.0.0.1:{}/mcp", port), {}},
            ProtocolEra::Auto,
            {30, 0},
            std::nullopt};
}

class Peers : public testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, which is why the bodies dereference
    // server_everything() without a check.
    void SetUp() override {
        if (!tests::server_everything()) GTEST_SKIP() << tests::peers_missing;
    }
    std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
    std::shared_ptr<int> opened = std::make_shared<int>(0);
};

TEST_F(Peers, EverythingOverStreamableHttp) {
    auto port = free_port();
    Node node({tests::server_everything()->string(), "streamableHttp"},
              {{"PORT", std::to_string(port)}});
    ASSERT_TRUE(node.shows("listening on port")) << node.output();

    Relay relay(port);
    auto record = over_http(port);
    // Only the address changes: the client talks to the relay, and the relay to the server's port.
    record.transport = McpTransport::Http{relay.url(), {}};
    auto client = Client::connect(record, {}, recording(seen, opened));
    ASSERT_TRUE(client) << client.error().display() << "\n" << node.output();
    EXPECT_EQ((*client)->protocol_version(), "2025-11-25");
    ASSERT_GE(seen->size(), 2u);
    EXPECT_EQ((*seen)[0].method, "server/discover");
    EXPECT_EQ((*seen)[0].outcome, "error -32000") << "a 400 with a JSON-RPC error is a reply";
    EXPECT_EQ((*seen)[1].method, "initialize");

    // Its answers come as event streams that open with a priming event of empty data; without
    // the session id the server would refuse these.
    auto tools = (*client)->list_tools();
    ASSERT_TRUE(tools) << tools.error().display();
    // The number belongs to the installed server package, so a different release of it may need a
    // different count here.
    EXPECT_EQ(tools->size(), 13u);
    auto echoed = (*client)->call_tool("echo", {{"message", "hi"}}, {});
    ASSERT_TRUE(echoed) << echoed.error().display();
    EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: hi");

    // Destroying the client ends the session with a DELETE. It has to happen while the server and
    // the relay still run, and before the relay's list is read.
    client->reset();
    EXPECT_TRUE(node.shows("Received session termination request for session", 5s))
        << node.output();

    // The relay records a request before it passes it on, so once the server has printed its line
    // the DELETE is in this list. The order is server/discover, initialize, the initialized
    // notification, tools/list, tools/call, DELETE.
    auto received = relay.received();
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received[1].rpc_method(), "initialize");
    // The session id and the protocol version are both settled by the answer to initialize, so the
    // request itself can carry neither.
    EXPECT_FALSE(received[1].has("Mcp-Session-Id"));
    EXPECT_FALSE(received[1].has("MCP-Protocol-Version"));
    std::string session = received[2].header("Mcp-Session-Id");
    EXPECT_FALSE(session.empty());
    for (std::size_t i = 2; i < received.size(); ++i) {
        EXPECT_EQ(received[i].header("Mcp-Session-Id"), session) << i;
        if (received[i].method == "POST") {
            EXPECT_EQ(received[i].header("MCP-Protocol-Version"), "2025-11-25") << i;
        }
    }
    EXPECT_EQ(received.back().method, "DELETE");
    // The answer to tools/list is an event stream that opens with a priming event of empty data.
    auto answers = relay.answers();
    ASSERT_GE(answers.size(), 4u);
    // Index 3 is tools/list: the probe, the handshake and its notification take 0 to 2.
    const std::string& listed = answers[3];
    EXPECT_TRUE(listed.starts_with("text/event-stream")) << listed.substr(0, 200);
    auto priming = listed.find("data: \n\n");
    EXPECT_NE(priming, std::string::npos) << listed.substr(0, 200);
    EXPECT_LT(priming, listed.find("\"tools\"")) << listed.substr(0, 200);
}

TEST_F(Peers, EverythingRestartedRefusesTheOldSessionWithoutExpiringIt) {
    // It answers an unknown session with 400 and a JSON-RPC error, not 404: a reply, so the
    // client keeps its connection and reports the error.
    auto port = free_port();
    // Every start uses the same port, since the client keeps the address it connected to.
    auto start = [&] {
        auto node = std::make_unique<Node>(
            std::vector<std::string>{tests::server_everything()->string(), "streamableHttp"},
            std::vector<std::pair<std::string, std::optional<std::string>>>{
                {"PORT", std::to_string(port)}});
        // An ASSERT would return without a value, which a lambda that returns the node does not
        // allow.
        EXPECT_TRUE(node->shows("listening on port")) << node->output();
        return node;
    };
    auto node = start();
    auto client = Client::connect(over_http(port), {}, recording(seen, opened));
    ASSERT_TRUE(client) << client.error().display() << "\n" << node->output();
    // The old process has to go first. With the assignment alone, the new one would start while
    // the old one still held the port.
    node.reset();
    node = start();
    auto tools = (*client)->list_tools();
    ASSERT_FALSE(tools);
    EXPECT_TRUE(std::holds_alternative<error::Error::Rpc>(tools.error().kind))
        << tools.error().display();
    // Still one opening: an RPC error does not make the client reconnect.
    EXPECT_EQ(*opened, 1);
}

TEST_F(Peers, EverythingOverStdioFallsBackAtOnce) {
    McpServer stdio{"everything",
                    McpTransport::Stdio{
                        "node", {tests::server_everything()->string(), "stdio"}, {}, std::nullopt},
                    ProtocolEra::Auto,
                    {60, 0},
                    std::nullopt};
    auto client = Client::connect(stdio, {}, recording(seen, opened));
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->protocol_version(), "2025-11-25");
    ASSERT_GE(seen->size(), 2u);
    EXPECT_EQ((*seen)[0].outcome, "error -32601");
    EXPECT_EQ((*seen)[1].method, "initialize");
    // `probe` is the time the server took to answer, `gap` the client's own delay before it went
    // on to initialize.
    auto probe = (*seen)[0].answered - (*seen)[0].sent;
    auto gap = (*seen)[1].sent - (*seen)[0].answered;
    RecordProperty("probe_ms", static_cast<int>(probe / 1ms));
    EXPECT_LT(probe, 5s) << "answered, not timed out: the probe would wait 10 s";
    EXPECT_LT(gap, 500ms);
}

TEST_F(Peers, TheSdkExampleRestartedForgetsTheSessionAndTheNextCallReconnects) {
    auto example =
        tests::peer("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
    // SetUp checks for the other package only, so this one needs its own check.
    if (!example) GTEST_SKIP() << tests::peers_missing;
    auto port = free_port();
    auto start = [&] {
        auto node =
            std::make_unique<Node>(std::vector<std::string>{example->string()},
                                   std::vector<std::pair<std::string, std::optional<std::string>>>{
                                       {"MCP_PORT", std::to_string(port)}});
        EXPECT_TRUE(node->shows("listening on port")) << node->output();
        return node;
    };
    auto node = start();
    auto client = Client::connect(over_http(port), {}, recording(seen, opened));
    ASSERT_TRUE(client) << client.error().display() << "\n" << node->output();
    ASSERT_TRUE((*client)->list_tools());

    node.reset();
    node = start();
    // Drops the entries of the first connection, so the front is the first request sent after the
    // restart.
    seen->clear();
    auto tools = (*client)->list_tools();
    ASSERT_TRUE(tools) << tools.error().display();
    EXPECT_FALSE(tools->empty());
    EXPECT_EQ(*opened, 2);
    ASSERT_GE(seen->size(), 1u);
    // The front is the call refused for its old session and the back is the same call sent again.
    // The new connection's handshake lies between them.
    EXPECT_EQ(seen->front().method, "tools/list");
    EXPECT_EQ(seen->front().outcome, "server session expired");
    EXPECT_EQ(seen->back().method, "tools/list");
    EXPECT_EQ(seen->back().outcome, "result");
}

}  // namespace
}  // namespace mcp::client
