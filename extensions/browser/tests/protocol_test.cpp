/*
 * Drives a `Connection` from both ends: the test calls it as a client, while a `Peer` at the other
 * end of the pipes reads the commands and writes what a browser would. Events pass through the
 * connection into the shared state and, for attached targets, on to a channel of set-up requests.
 * The tests cover ids and message framing, the matching of replies to callers, and the ways a wait
 * ends: an answer, an error, a closed pipe or the time limit.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "extensions/browser/src/protocol.hpp"
#include "extensions/browser/tests/devtools_peer.hpp"

namespace {

using namespace std::chrono_literals;
using browser::protocol::Connection;
using browser::testing::Peer;
using nlohmann::json;

// Members go in reverse order of declaration, so the peer's end is let go before the test's
// reference to the connection.
struct Opened {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<browser::state::State> state = std::make_shared<browser::state::State>();
    std::optional<core::Receiver<browser::state::Setup>> setups;
    std::optional<Peer> peer;
};

// A failure is only recorded here and leaves `connection` null, since gtest's ASSERT macros do not
// compile in a function that returns a value. Each test therefore asserts `connection` before it
// uses it.
Opened open() {
    Opened opened;
    auto [setup, setups] = core::channel<browser::state::Setup>();
    opened.setups.emplace(std::move(setups));
    auto pipes = browser::testing::piped();
    opened.peer.emplace(std::move(*pipes.peer));
    auto connection = Connection::open(std::move(*pipes.commands), std::move(*pipes.messages),
                                       setup, opened.state);
    EXPECT_TRUE(connection) << connection.error().render();
    if (connection) opened.connection = *connection;
    return opened;
}

TEST(Connection, CommandsCarryIdsInOrderAndSessionsLast) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    auto first = opened.connection->send("Browser.getVersion", json::object());
    // The parameters go in as b, a and are expected as a, b, because nlohmann::json keeps the keys
    // of an object sorted.
    auto second = opened.connection->send("Page.enable", json{{"b", 1}, {"a", 2}}, "S1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(peer.read_message(), R"({"id":1,"method":"Browser.getVersion","params":{}})");
    EXPECT_EQ(peer.read_message(),
              R"({"id":2,"method":"Page.enable","params":{"a":2,"b":1},"sessionId":"S1"})");
}

TEST(Connection, RepliesReachTheirCallers) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    struct Case {
        std::string answer;  // with the id filled in
        std::string outcome;
    };
    // An error without a message, or one that is not an object, becomes "unknown error", and an
    // error wins over a result beside it. A reply with neither is a success with a null result.
    for (const auto& [answer, outcome] : {
             Case{R"("result":{"product":"HeadlessChrome/1"})",
                  R"({"product":"HeadlessChrome/1"})"},
             Case{R"("error":{"code":-32000,"message":"Could not find node"})",
                  "error: DOM.describeNode: Could not find node"},
             Case{R"("error":{"code":1})", "error: DOM.describeNode: unknown error"},
             Case{R"("error":"text","result":{})", "error: DOM.describeNode: unknown error"},
             Case{"", "null"},
         }) {
        // `call` blocks until its reply comes, so it runs on a thread of its own while this one
        // plays the browser.
        std::promise<std::string> got;
        std::thread caller([&] {
            auto result = opened.connection->call("DOM.describeNode", json::object());
            got.set_value(result ? result->dump() : "error: " + result.error().render());
        });
        // All rows share one connection and its ids keep rising, so the id is taken from the
        // command itself.
        auto id = json::parse(peer.read_message())["id"].get<std::uint64_t>();
        // Noise first: a reply nobody waits for, an event without a method, bad JSON.
        peer.write(R"({"id":999,"result":{}})");
        peer.write(R"({"method":7})");
        peer.write("{");
        // For the last row, the fifth command on this connection, this writes just {"id":5}.
        peer.write("{\"id\":" + std::to_string(id) + (answer.empty() ? "" : ",") + answer + "}");
        caller.join();
        EXPECT_EQ(got.get_future().get(), outcome) << answer;
    }
    EXPECT_TRUE(opened.connection->is_open());
}

TEST(Connection, EventsReachTheStateBeforeLaterReplies) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    // `send` hands back the pending reply without waiting for it, which leaves room to write
    // events ahead of the reply.
    auto pending = opened.connection->send("Target.setAutoAttach", json::object());
    ASSERT_TRUE(pending);
    peer.read_message();
    // Two messages in one write, the second cut in the middle.
    std::string attached_page =
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"S","targetInfo":{"targetId":"T","type":"page","url":"about:blank"}}})";
    std::string attached_worker =
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"W","targetInfo":{"targetId":"U","type":"service_worker"}}})";
    // A NUL byte ends a message. This write holds the whole page event and 20 characters of the
    // worker's, so the reader has to keep that fragment until the next write completes it.
    peer.write_raw(attached_page + '\0' + attached_worker.substr(0, 20));
    peer.write(attached_worker.substr(20));
    peer.write(R"({"id":1,"result":{}})");
    // Once the reply is here, the events written before it must already be folded in; the state is
    // checked without further waiting.
    ASSERT_TRUE(pending->recv_for(5s));
    {
        auto inner = opened.state->lock();
        // The worker's event adds no tab, yet it does produce a set-up request, received below
        // after the page's.
        ASSERT_EQ(inner->tabs.size(), 1u);
        EXPECT_EQ(inner->tabs[0].session_id, "S");
    }
    auto page = opened.setups->recv_for(1s);
    auto other = opened.setups->recv_for(1s);
    ASSERT_TRUE(page && other);
    EXPECT_EQ(std::get<browser::state::Setup::Page>(*page).session_id, "S");
    EXPECT_EQ(std::get<browser::state::Setup::Other>(*other).session_id, "W");
}

TEST(Connection, ClosingFailsEveryWaiterAtOnceAndLaterSendsWriteNothing) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    std::vector<std::future<core::Result<json>>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return opened.connection->call("Runtime.evaluate", json::object());
        }));
    // Reading all three commands first makes sure that each call has been sent before the pipe
    // closes.
    for (int i = 0; i < 3; ++i)
        peer.read_message();
    auto start = std::chrono::steady_clock::now();
    peer.close();
    for (auto& call : calls) {
        auto result = call.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().render(), browser::protocol::closed());
    }
    // Well below the 30 s limit of a call, so the waiters were woken by the closing and did not
    // run out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(opened.connection->is_open());
    auto late = opened.connection->send("Browser.close", json::object());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().render(), browser::protocol::closed());
}

TEST(Connection, AnUnansweredCallGivesUpAfter30SecondsAndTheLateReplyIsDropped) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    auto start = std::chrono::steady_clock::now();
    auto silent = opened.connection->call("Page.navigate", json::object());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().render(), "the browser did not answer `Page.navigate` within 30 s");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);

    // The unanswered command has been sitting in the pipe; it is taken out so that the next read
    // finds the one with id 2.
    peer.read_message();
    // The result differs from the one for id 2, so a late reply handed to the wrong call would
    // show.
    peer.write(R"({"id":1,"result":{"late":true}})");
    auto next = std::async(std::launch::async,
                           [&] { return opened.connection->call("Page.reload", json::object()); });
    EXPECT_EQ(json::parse(peer.read_message())["id"], 2);
    peer.write(R"({"id":2,"result":{"frameId":"F"}})");
    auto answered = next.get();
    ASSERT_TRUE(answered) << answered.error().render();
    EXPECT_EQ(answered->dump(), R"({"frameId":"F"})");
}

TEST(Connection, DroppingItClosesTheCommandsAndEndsTheReaderWhileTheBrowserStillWrites) {
    auto opened = open();
    auto& peer = *opened.peer;
    ASSERT_TRUE(opened.connection);
    ASSERT_TRUE(opened.connection->send("Browser.getVersion", json::object()));
    // The command is still unread at this point. The peer must first receive it in full and only
    // then see the end of the pipe.
    opened.connection.reset();
    EXPECT_EQ(peer.read_message(), R"({"id":1,"method":"Browser.getVersion","params":{}})");
    EXPECT_TRUE(peer.ended());
    // The reader lets go of its end: writes of the browser soon find no reader.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polled, since the reader thread stops at a moment the test cannot observe. The deadline
    // turns a reader that stays into a failed check, not an endless loop.
    while (peer.reaches() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(peer.reaches());
}

}  // namespace
