/*
 * Drives the HTTP transport, and the client on top of it, against servers inside the test process
 * that record each message they receive. Tests of the first suite build a transport directly and
 * compare a short text form of its outcome; those of the second connect a whole client and check
 * the order of the messages. Handlers run on server threads, so the flags they share with a test
 * are atomic, are declared before the server to outlive it, and are set before the test ends to
 * release handlers that still wait. Request numbers start at 1 for each transport, which is why
 * most cases build a fresh one and can write the expected id into a fixed body.
 */
#include "extensions/mcp/transport/http/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "extensions/mcp/client.hpp"
#include "extensions/mcp/tests/fake_http.hpp"

namespace mcp::transport::http {
namespace {

using namespace std::chrono_literals;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using nlohmann::json;
using testing::ElementsAre;
using tests::FakeHttp;
using tests::Received;
using tests::result_for;

// Each call carries X-Extra, so a test can tell headers that belong to a call from those given to
// the transport. Passing nullptr as params leaves the member out of the body, while the default
// sends an empty object.
Call call(std::string method, json params = json::object(),
          core::Duration timeout = core::Duration{10, 0}) {
    return Call{{{"X-Extra", "e"}}, timeout, std::move(params), std::move(method)};
}

std::unique_ptr<Http> transport(const FakeHttp& fake,
                                std::map<std::string, std::string> headers = {}) {
    auto made = Http::create(fake.url(), headers);
    EXPECT_TRUE(made) << made.error().display();
    return std::move(*made);
}

// The reply's text: the result's compact JSON, "error {code}", or the failure's display text.
std::string text(const std::expected<protocol::Reply, error::Error>& outcome) {
    // The order matters: the reply may be looked into only after the outer result is known to hold
    // one.
    if (!outcome) return outcome.error().display();
    if (!outcome->has_value()) return "error " + std::to_string(outcome->error().code);
    return outcome->value().dump();
}

void events(httplib::Response& res, std::string body, std::string type = "text/event-stream") {
    res.set_content(std::move(body), type);
}

TEST(Http, NumbersRequestsAndKeepsTheSessionUntilItsDelete) {
    FakeHttp fake;
    {
        // The inner block ends the transport's life, and with it sends the DELETE, before the
        // received messages are read below.
        auto http = transport(fake, {{"X-Api-Key", "k"}});
        fake.on_post([](const Received& r, httplib::Response& res) {
            res.set_header("Mcp-Session-Id", "s-1");
            // A message without an id is a notification. It gets 202 and no body, as there is
            // nothing to answer.
            if (!r.body.contains("id")) {
                res.status = 202;
                return;
            }
            res.set_content(result_for(r, {{"n", r.body["id"]}}), "application/json");
        });
        // The server echoes the id as `n`. Only requests are numbered: the notification between
        // the two calls takes no number, so tools/list gets 2 and not 3.
        EXPECT_EQ(text(http->request(call("initialize"))), R"({"n":1})");
        EXPECT_TRUE(http->notify(call("notifications/initialized", nullptr)));
        EXPECT_EQ(text(http->request(call("tools/list"))), R"({"n":2})");
    }
    auto received = fake.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].body, json::parse(R"({"id":1,"jsonrpc":"2.0","method":"initialize",
                                                "params":{}})"));
    // The first request goes out before a session exists; the id arrives with its answer and
    // appears from the next message on, the notification included.
    EXPECT_FALSE(received[0].has("Mcp-Session-Id"));
    EXPECT_EQ(received[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("User-Agent"), "korvel/0.0.87");
    EXPECT_EQ(received[0].header("X-Api-Key"), "k");
    EXPECT_EQ(received[0].header("X-Extra"), "e");
    // The null params given to notify are absent here, and so is an id.
    EXPECT_EQ(received[1].body, json::parse(R"({"jsonrpc":"2.0",
                                                "method":"notifications/initialized"})"));
    for (int i : {1, 2})
        EXPECT_EQ(received[i].header("Mcp-Session-Id"), "s-1");
    EXPECT_EQ(received[3].method, "DELETE");
    EXPECT_EQ(received[3].header("Mcp-Session-Id"), "s-1");
    EXPECT_EQ(received[3].header("X-Api-Key"), "k");
    // The DELETE belongs to no call, so it has the transport's X-Api-Key but not the X-Extra of
    // the calls.
    EXPECT_FALSE(received[3].has("X-Extra"));

    FakeHttp sessionless;
    // The transport is a temporary that dies at the end of this statement, so a DELETE would
    // already be recorded when the methods are checked.
    ASSERT_TRUE(transport(sessionless)->request(call("ping")));
    EXPECT_THAT(sessionless.methods(), ElementsAre("ping")) << "no DELETE without a session";
}

TEST(Http, ThreadsShareATransportWithoutSharingRequests) {
    FakeHttp fake;
    fake.on_post([](const Received& r, httplib::Response& res) {
        // The pause makes the requests of the four threads overlap, so that mixed-up state between
        // them would show.
        std::this_thread::sleep_for(5ms);
        events(res, "data: " + result_for(r, {{"n", r.body["id"]}}) + "\n\n");
    });
    auto http = transport(fake);
    // One list per thread means that no lock is needed. The outer vector keeps its size while the
    // threads run, so their references stay valid.
    std::vector<std::vector<std::uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& numbers : seen)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto reply = http->request(call("tools/list"));
                // A failed call adds nothing and shows up later as a missing number.
                if (reply && reply->has_value()) numbers.push_back((**reply)["n"]);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::uint64_t> all;
    for (const auto& numbers : seen)
        all.insert(all.end(), numbers.begin(), numbers.end());
    std::sort(all.begin(), all.end());
    // Four threads with five calls each make 20 requests. Sorted, their ids have to be exactly 1
    // to 20: a number used twice or lost changes the list.
    std::vector<std::uint64_t> expected(20);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected) << "each answer went to the request it answers";
}

TEST(Http, StatusesOutside2xxAreFailuresUnlessTheyCarryAnRpcError) {
    const std::string rpc_body =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"no"}})";
    struct Case {
        int status;
        std::string body;
        std::string type;
        std::string request;
        std::string notification;
    };
    // A JSON-RPC error in the body turns a 500 into a reply, but only for a request, since a
    // notification has no reply to receive. A 401 stays a status even with such a body. An empty
    // body leaves the message without the colon and text.
    const std::vector<Case> cases = {
        {401, rpc_body, "application/json", "server responded with HTTP 401: " + rpc_body,
         "server responded with HTTP 401: " + rpc_body},
        {403, "", "text/plain", "server responded with HTTP 403", "server responded with HTTP 403"},
        {500, rpc_body, "application/json", "error -32000",
         "server responded with HTTP 500: " + rpc_body},
        {500, "<html>oops</html>", "text/html", "server responded with HTTP 500: <html>oops</html>",
         "server responded with HTTP 500: <html>oops</html>"},
        {404, "", "text/plain", "server responded with HTTP 404", "server responded with HTTP 404"},
    };
    // A new server and transport for each case restart the numbering, so the request has the id 1
    // that `rpc_body` answers.
    for (const auto& c : cases) {
        FakeHttp fake;
        fake.on_post([&](const Received&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.type);
        });
        auto http = transport(fake);
        EXPECT_EQ(text(http->request(call("tools/list"))), c.request) << c.status;
        auto notified = http->notify(call("notifications/initialized"));
        ASSERT_FALSE(notified);
        EXPECT_EQ(notified.error().display(), c.notification) << c.status;
        // The first handler sends no session id, so even the 404 case leaves the transport open.
        EXPECT_FALSE(http->is_closed()) << "without a session a 404 is a status";
    }
}

TEST(Http, ARedirectIsAStatusAndItsLocationIsNeverRequested) {
    FakeHttp fake;
    fake.on_post([&](const Received&, httplib::Response& res) {
        // A 307 asks for the same method and body at the new address. Following it would send the
        // call, and possibly its Authorization header, to a place the user did not configure.
        res.set_redirect(fake.url("/elsewhere"), 307);
    });
    auto http = transport(fake, {{"Authorization", "Bearer secret"}});
    EXPECT_EQ(text(http->request(call("tools/list"))), "server responded with HTTP 307");
    EXPECT_THAT(fake.methods(), ElementsAre("tools/list"));
}

TEST(Http, A404ToARequestWithItsSessionExpiresTheSession) {
    FakeHttp fake;
    auto http = transport(fake);
    fake.on_post([](const Received& r, httplib::Response& res) {
        // The handler gives out a session to a request without one and refuses any request that
        // has one. The first call therefore opens the session and the second finds it gone.
        if (r.has("Mcp-Session-Id")) {
            res.status = 404;
            return;
        }
        res.set_header("Mcp-Session-Id", "old");
        res.set_content(result_for(r, json::object()), "application/json");
    });
    ASSERT_EQ(text(http->request(call("initialize"))), "{}");
    auto expired = http->request(call("tools/list"));
    ASSERT_FALSE(expired);
    EXPECT_TRUE(std::holds_alternative<error::Error::SessionExpired>(expired.error().kind));
    EXPECT_TRUE(http->is_closed());
    (void)http->request(call("tools/list"));
    // The transport forgot the id when it expired, so the third request goes out as if no session
    // had existed. Were it not sent at all, the last entry would be the refused one, with its id.
    auto received = fake.received();
    EXPECT_FALSE(received.back().has("Mcp-Session-Id"));
}

TEST(Http, JsonAnswersAreSearchedForTheAnswer) {
    struct Case {
        std::string body;
        std::string type;
        std::string outcome;
    };
    // The answer is found by its id, also inside an array. The string "+001" matches request 1, so
    // ids are compared by number and not by text. A null id is accepted with an error, which a
    // server sends when it could not read the id, but not with a result. A missing content type is
    // read as JSON.
    const std::vector<Case> cases = {
        {"", "application/json", "server returned no response to `tools/list`"},
        {"{oops", "application/json",
         "server returned invalid JSON to `tools/list`: key must be a string at line 1 column 2"},
        {R"([{"jsonrpc":"2.0","method":"notifications/message"},{"jsonrpc":"2.0","id":1,"result":{"a":1}}])",
         "application/json; charset=utf-8", R"({"a":1})"},
        {R"({"jsonrpc":"2.0","id":2,"result":{}})", "application/json",
         "server did not answer `tools/list`"},
        {R"({"jsonrpc":"2.0","id":"+001","result":{"text":true}})", "", R"({"text":true})"},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})",
         "application/json", "error -32700"},
        {R"({"jsonrpc":"2.0","id":null,"result":{}})", "application/json",
         "server did not answer `tools/list`"},
    };
    for (const auto& c : cases) {
        FakeHttp fake;
        fake.on_post([&](const Received&, httplib::Response& res) {
            res.set_content(c.body, c.type);
            // set_content stores a Content-Type even when it is empty, so the header is erased to
            // have the answer go out without one.
            if (c.type.empty()) res.headers.erase("Content-Type");
        });
        EXPECT_EQ(text(transport(fake)->request(call("tools/list"))), c.outcome) << c.body;
    }
}

TEST(Http, EventStreamsAreReadUntilTheAnswer) {
    // The fixed id 1 fits because each case sends the first request of a new transport.
    const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{"ok":1}})";
    const std::string note = R"({"jsonrpc":"2.0","method":"notifications/progress"})";
    struct Case {
        std::string body;
        std::string type;
        std::string outcome;
    };
    // Events with empty data, with data that is not JSON or with another event name are passed
    // over, and the content type matches in any case. Unlike a plain JSON body, an array inside an
    // event is not searched. The last event counts even if the stream ends without the blank line
    // after it. Running out of events is an error that names the method.
    const std::vector<Case> cases = {
        {"id: p\ndata:\n\ndata: " + answer + "\n\n", "text/event-stream", R"({"ok":1})"},
        {"data: not json\n\nevent: message\ndata: " + answer + "\n\n",
         "TEXT/EVENT-STREAM; charset=utf-8", R"({"ok":1})"},
        {"event: other\ndata: " + answer + "\n\n", "text/event-stream",
         "server closed the event stream before answering `tools/list`"},
        {"data: [" + note + "," + answer + "]\n\n", "text/event-stream",
         "server closed the event stream before answering `tools/list`"},
        {"data: " + note + "\n\ndata: " + note + "\n\n", "text/event-stream",
         "server closed the event stream before answering `tools/list`"},
        {"data: " + answer, "text/event-stream", R"({"ok":1})"},
        // an answer that cannot be read ends the call when it shows the call's id
        {"data: {\"id\":1,\"result\":" + std::string(200, '[') + std::string(200, ']') + "}\n\n",
         "text/event-stream",
         "server returned invalid JSON to `tools/list`: recursion limit exceeded at line 1 column "
         "144"},
        {"data: {\"result\":{\"a\":\"\\u12\"},\"id\":\"1\"}\n\n", "text/event-stream",
         "server returned invalid JSON to `tools/list`: invalid escape at line 1 column 21"},
        {"data: {\"id\":2,\"result\":{\"a\":\"\\u12\"}}\n\ndata: " + answer + "\n\n",
         "text/event-stream", R"({"ok":1})"},
    };
    // The columns in the expected errors count from the start of the event's data. The text before
    // the brackets has 17 characters, and column 144 is the 127th bracket, which with the outer
    // object makes 128 open levels. In the other case, column 21 is the quote that stands where
    // the third hex digit should be; the id behind it is still found.
    for (const auto& c : cases) {
        FakeHttp fake;
        fake.on_post([&](const Received&, httplib::Response& res) { events(res, c.body, c.type); });
        EXPECT_EQ(text(transport(fake)->request(call("tools/list"))), c.outcome) << c.body;
    }
}

TEST(Http, AStreamLeftOpenAfterItsAnswerDoesNotHoldTheCall) {
    std::atomic<bool> done = false;
    FakeHttp fake;
    fake.on_post([&](const Received& r, httplib::Response& res) {
        // The provider runs after the handler has returned, so it keeps its own copy of the event.
        std::string event = "data: " + result_for(r, {{"ok", true}}) + "\n\n";
        res.set_chunked_content_provider("text/event-stream",
                                         [&, event](std::size_t, httplib::DataSink& sink) {
                                             sink.write(event.data(), event.size());
                                             // Left alone, the stream stays open for 500 rounds of
                                             // 10 ms, about 5 s. A call that waited for its end
                                             // would miss the 2 s bound below.
                                             for (int i = 0; i < 500 && !done; ++i) {
                                                 // Stops early once the client has hung up, which it
                                                 // does as soon as it has its answer.
                                                 if (!sink.is_writable()) break;
                                                 sink.write(": keep\n", 7);
                                                 std::this_thread::sleep_for(10ms);
                                             }
                                             sink.done();
                                             return true;
                                         });
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(transport(fake)->request(call("tools/call"))), R"({"ok":true})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Releases the provider if it is still looping, so that stopping the server does not wait for
    // it.
    done = true;
}

// A stream that asks the client for a ping, and answers once the ping's answer came or after
// a second; the flag tells whether the answer came.
std::shared_ptr<std::atomic<bool>> asking(FakeHttp& fake) {
    // Shared, because the handler and the provider can run after this function has returned.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    fake.on_post([answered](const Received& r, httplib::Response& res) {
        // A message without a method is an answer, here the client's answer to the ping.
        if (!r.body.contains("method")) {
            *answered = true;
            res.status = 202;
            return;
        }
        std::string ask = R"(data: {"jsonrpc":"2.0","id":"ping-1","method":"ping"})"
                          "\n\n";
        std::string event = "data: " + result_for(r, {{"ok", true}}) + "\n\n";
        // The stream occupies one server thread while it waits. The ping's answer comes as a
        // separate POST on another thread, which is why the flag is atomic and is polled here.
        res.set_chunked_content_provider(
            "text/event-stream", [answered, ask, event](std::size_t, httplib::DataSink& sink) {
                sink.write(ask.data(), ask.size());
                // The deadline lets the stream finish when the client does not answer pings; the
                // call then still succeeds, about a second later.
                auto deadline = std::chrono::steady_clock::now() + 1s;
                while (!*answered && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                sink.write(event.data(), event.size());
                sink.done();
                return true;
            });
    });
    return answered;
}

TEST(Http, RequestsInAStreamAreAnsweredOnASecondRequestOnceAnswering) {
    FakeHttp fake;
    auto answered = asking(fake);
    auto http = transport(fake);
    // Answering is off by default, so the stream runs into its deadline and the flag stays false.
    EXPECT_EQ(text(http->request(call("tools/call"))), R"({"ok":true})");
    EXPECT_FALSE(*answered);

    http->answer_requests(true);
    EXPECT_EQ(text(http->request(call("tools/call"))), R"({"ok":true})");
    EXPECT_TRUE(*answered);
    auto received = fake.received();
    // Two calls and one answer: the ping in the first stream brought no message at all.
    ASSERT_EQ(received.size(), 3u);
    // The answer repeats the server's own id, a string, and takes no number from the client's
    // count.
    EXPECT_EQ(received[2].body, json::parse(R"({"id":"ping-1","jsonrpc":"2.0","result":{}})"));
    // The answer is sent with the headers of the call whose stream asked for it.
    EXPECT_EQ(received[2].header("X-Extra"), "e");
}

// A server that asks for pings before its answer and is slow to take korvel's answers: the
// call's limit bounds the answers too.
TEST(Http, RequestsInAStreamDoNotHoldTheCallPastItsLimit) {
    std::atomic<bool> stop = false;
    FakeHttp fake;
    fake.on_post([&](const Received& r, httplib::Response& res) {
        if (!r.body.contains("method")) {
            // Taking one answer lasts up to 300 rounds of 10 ms, about 3 s, so ten of them in a
            // row would need 30 s.
            for (int i = 0; i < 300 && !stop; ++i)
                std::this_thread::sleep_for(10ms);
            res.status = 202;
            return;
        }
        // Notifications, such as a cancellation, are taken at once and add no delay of their own.
        if (!r.body.contains("id")) {
            res.status = 202;
            return;
        }
        std::string asks;
        for (int i = 1; i <= 10; ++i)
            asks += fmt::format(R"(data: {{"jsonrpc":"2.0","id":"ping-{}","method":"ping"}})"
                                "\n\n",
                                i);
        std::string event = "data: " + result_for(r, {{"ok", true}}) + "\n\n";
        res.set_chunked_content_provider("text/event-stream",
                                         [&, asks, event](std::size_t, httplib::DataSink& sink) {
                                             sink.write(asks.data(), asks.size());
                                             // The stream holds back its answer for up to 10 s,
                                             // far past the call's limit, so the call can only end
                                             // by timing out.
                                             for (int i = 0; i < 1000 && !stop; ++i)
                                                 std::this_thread::sleep_for(10ms);
                                             sink.write(event.data(), event.size());
                                             sink.done();
                                             return true;
                                         });
    });
    auto http = transport(fake);
    http->answer_requests(true);
    auto started = std::chrono::steady_clock::now();
    auto reply =
        http->request(call("tools/call", json::object(), core::Duration::from_millis(1000)));
    auto took = std::chrono::steady_clock::now() - started;
    // Set before the checks, so the waiting handlers end soon whatever the checks find.
    stop = true;
    EXPECT_EQ(text(reply), "`tools/call` timed out after 1000 ms");
    // The bound leaves room above the 1000 ms limit but is shorter than the 3 s that a single ping
    // answer takes. Waiting for even one of them to finish would fail the test.
    EXPECT_LT(took, 2500ms);
}

TEST(Http, ATimeOutCancelsTheRequestOnlyOnceAnswering) {
    std::atomic<bool> stop = false;
    FakeHttp fake;
    fake.on_post([&](const Received&, httplib::Response& res) {
        // The handler is slow for every message, so the cancellation is held up just like the call
        // that it cancels.
        for (int i = 0; i < 300 && !stop; ++i)
            std::this_thread::sleep_for(10ms);
        res.status = 202;
    });
    auto http = transport(fake);
    auto limit = core::Duration::from_millis(300);
    // With answering still off, the call times out without telling the server.
    auto before = http->request(call("tools/call", json::object(), limit));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().display(), "`tools/call` timed out after 300 ms");

    http->answer_requests(true);
    auto started = std::chrono::steady_clock::now();
    auto after = http->request(call("tools/call", json::object(), limit));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "`tools/call` timed out after 300 ms");
    // The call and its cancellation may each take about 300 ms. Waiting for the server to accept
    // the cancellation would add up to 3 s and break the bound.
    EXPECT_LT(took, 2s) << "the cancellation is bounded by the call's limit";
    stop = true;

    auto methods = fake.methods();
    // Three messages for two timed-out calls: only the second call was followed by a cancellation.
    EXPECT_THAT(methods, ElementsAre("tools/call", "tools/call", "notifications/cancelled"));
    auto cancel = fake.received().back();
    // The cancelled request is named by its number, 2, because the first call used up 1.
    EXPECT_EQ(cancel.body["params"], json({{"reason", "timeout"}, {"requestId", 2}}));
    EXPECT_EQ(cancel.header("X-Extra"), "e");
}

// An interrupt ends a request that its server never answers, as a JSON answer or as a stream,
// at once; the server is told to cancel once answering is on.
TEST(Http, AnInterruptEndsTheRequestAtOnceAndCancelsIt) {
    // The two rounds cover two places where a call can wait: before any response has come, and
    // inside a stream that is already open and sends nothing but comments.
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        std::atomic<bool> stop = false;
        FakeHttp fake;
        fake.on_post([&](const Received& r, httplib::Response& res) {
            // The cancellation is accepted at once, so the time measured below is the client's
            // own.
            if (r.rpc_method() != "tools/call") {
                res.status = 202;
                return;
            }
            if (!streamed) {
                // Up to 30 s, so an early end of the call cannot come from the server.
                for (int i = 0; i < 3000 && !stop; ++i)
                    std::this_thread::sleep_for(10ms);
                res.status = 202;
                return;
            }
            res.set_chunked_content_provider("text/event-stream",
                                             [&](std::size_t, httplib::DataSink& sink) {
                                                 for (int i = 0; i < 3000 && !stop; ++i) {
                                                     // Ends the stream when the client drops the
                                                     // connection, without waiting for the flag.
                                                     if (!sink.is_writable()) break;
                                                     sink.write(": wait\n", 7);
                                                     std::this_thread::sleep_for(10ms);
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
        auto http = transport(fake);
        http->answer_requests(true);
        auto interrupt_at = std::chrono::steady_clock::now() + 200ms;
        // The 60 s limit is far from reached, which leaves the interrupt as the only reason for
        // the call to end.
        auto interrupted = call("tools/call", json::object(), core::Duration{60, 0});
        // The transport has to ask this function repeatedly while it waits: it turns true by the
        // clock alone, and nothing wakes the call.
        interrupted.interrupted = [&] { return std::chrono::steady_clock::now() >= interrupt_at; };
        auto reply = http->request(interrupted);
        // Measured from the moment the interrupt became due, not from the start of the call. It
        // includes the sending of the cancellation.
        auto late = std::chrono::steady_clock::now() - interrupt_at;
        stop = true;
        EXPECT_EQ(text(reply), "`tools/call` was interrupted");
        EXPECT_LT(late, 500ms);
        EXPECT_THAT(fake.methods(), ElementsAre("tools/call", "notifications/cancelled"));
        auto cancel = fake.received().back();
        EXPECT_EQ(cancel.body["params"], json({{"reason", "interrupted"}, {"requestId", 1}}));
    }
}

TEST(Http, HeadersAreCheckedWithoutShowingTheirValues) {
    FakeHttp fake;
    struct Case {
        std::string url;
        std::map<std::string, std::string> headers;
        std::string error;
    };
    // A line break, a NUL and another control character each make a value invalid, and the error
    // names the header but leaves its value out, as it may be a key. The NUL case is built with an
    // explicit length, since a plain literal would end at the NUL. In the last case the user info
    // and the query of the address are replaced by an ellipsis for the same reason.
    const std::vector<Case> cases = {
        {fake.url(),
         {{"X-Key", "sk-secret\r\nX-Evil: 1"}},
         "invalid value for HTTP header `X-Key`"},
        {fake.url(), {{"X-Key", std::string("a\0b", 3)}}, "invalid value for HTTP header `X-Key`"},
        {fake.url(), {{"X-Key", "bell\x07"}}, "invalid value for HTTP header `X-Key`"},
        {fake.url(), {{"bad name", "v"}}, "invalid HTTP header name `bad name`"},
        {"http://user:pw@[::1/mcp?token=x",
         {},
         "invalid MCP server URL `http://\u2026@[::1/mcp?\u2026`: bad IPv6 address"},
    };
    for (const auto& c : cases) {
        auto made = Http::create(c.url, c.headers);
        ASSERT_FALSE(made) << c.error;
        EXPECT_EQ(made.error().display(), c.error);
    }
    // The tab is the one control character here that a value may contain, and it arrives
    // unchanged.
    auto tab = Http::create(fake.url(), {{"X-Key", "a\tb"}});
    ASSERT_TRUE(tab);
    // Headers of a call are not known at creation and are checked when the request is made. The
    // failure then comes from the request, with a prefix that the errors of create do not have.
    auto forged = (*tab)->request(Call{{{"Mcp-Name", "x\ny"}}, {5, 0}, nullptr, "tools/call"});
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().display(),
              "HTTP request failed: invalid value for HTTP header `Mcp-Name`");
    auto named = (*tab)->request(Call{{{"Mcp-Param-a b", "v"}}, {5, 0}, nullptr, "tools/call"});
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().display(),
              "HTTP request failed: invalid HTTP header name `Mcp-Param-a b`");
    (void)(*tab)->request(call("ping"));
    auto received = fake.received();
    // Only the ping arrived: both refused calls failed before anything was sent.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("X-Key"), "a\tb");
}

TEST(Http, AnswersOverTheirLimitsAreRefused) {
    // Raw servers, since cpp-httplib would compress the bodies for a long while.
    auto serving = [](std::string type, std::string body) {
        // The handler keeps its own copies of the type and the body, since it runs later on the
        // server's thread. The results of the writes are ignored because the client may hang up in
        // the middle of the body.
        return [type, body](platform::tcp::Connection& connection) {
            (void)connection.write(
                fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
                            type, body.size()));
            (void)connection.write(body);
        };
    };
    // One byte more than 64 MiB, 67108865 spaces. The refusal has to come from the size, as the
    // text reports no invalid JSON.
    loopback::RawServer json_server(serving("application/json", std::string((64u << 20) + 1, ' ')));
    auto json_http = Http::create(json_server.url("/mcp"), {}).value();
    EXPECT_EQ(text(json_http->request(call("big/json"))),
              "server response to `big/json` is too large");

    // The data of this single event is one byte more than 16 MiB. The whole stream is far smaller
    // than the JSON body above, so an event is held to a lower limit of its own.
    loopback::RawServer event_server(
        serving("text/event-stream", "data: " + std::string((16u << 20) + 1, 'x') + "\n\n"));
    auto event_http = Http::create(event_server.url("/mcp"), {}).value();
    EXPECT_EQ(text(event_http->request(call("big/event"))),
              "server response to `big/event` is too large");
}

McpServer server(const FakeHttp& fake, ProtocolEra era = ProtocolEra::Auto) {
    return {"fake", McpTransport::Http{fake.url(), {}}, era, {10, 0}, std::nullopt};
}

// Answers like a legacy server: the probe as `probe` says, the handshake with 2025-11-25 and
// the session "s{n}" (n counts handshakes), every other request with an empty result.
void legacy(FakeHttp& fake, std::function<void(httplib::Response&)> probe,
            std::shared_ptr<std::atomic<int>> sessions = std::make_shared<std::atomic<int>>(0)) {
    // The handler outlives this function, so it holds its own copy of the probe and shares the
    // counter.
    fake.on_post([probe, sessions](const Received& r, httplib::Response& res) {
        std::string method = r.rpc_method();
        // The probe is handled before the sessions, so its answer carries no session id.
        if (method == "server/discover") return probe(res);
        if (method == "initialize") {
            // Raised before use, so the first handshake gets "s1".
            res.set_header("Mcp-Session-Id", "s" + std::to_string(++*sessions));
            res.set_content(result_for(r, {{"protocolVersion", "2025-11-25"}}), "application/json");
            return;
        }
        if (!r.body.contains("id")) {
            res.status = 202;
            return;
        }
        res.set_content(result_for(r, {{"tools", json::array()}}), "application/json");
    });
}

TEST(HttpClient, ProbeStatusesDecideTheFallback) {
    struct Case {
        std::function<void(httplib::Response&)> probe;
        std::string outcome;
    };
    // A 404, or a 400 or 500 with a JSON-RPC error in its body, means that the server does not
    // know the probe, and the client falls back to initialize. A 401, a 500 with any other body or
    // a redirect says nothing about the protocol, so connecting fails with that status.
    const std::vector<Case> cases = {
        {[](httplib::Response& res) { res.status = 404; }, "2025-11-25"},
        {[](httplib::Response& res) {
             res.status = 400;
             res.set_content(
                 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad"}})",
                 "application/json");
         },
         "2025-11-25"},
        {[](httplib::Response& res) {
             res.status = 500;
             res.set_content(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"x"}})",
                             "application/json");
         },
         "2025-11-25"},
        {[](httplib::Response& res) {
             res.status = 401;
             res.set_content("login first", "text/plain");
         },
         "server responded with HTTP 401: login first"},
        {[](httplib::Response& res) {
             res.status = 500;
             res.set_content("<html></html>", "text/html");
         },
         "server responded with HTTP 500: <html></html>"},
        {[](httplib::Response& res) { res.set_redirect("/elsewhere", 302); },
         "server responded with HTTP 302"},
    };
    for (const auto& c : cases) {
        FakeHttp fake;
        legacy(fake, c.probe);
        auto client = client::Client::connect(server(fake), {});
        // One text stands for either outcome: the agreed version when connected, the error's text
        // otherwise.
        EXPECT_EQ(client ? (*client)->protocol_version() : client.error().display(), c.outcome);
        auto methods = fake.methods();
        if (client) {
            EXPECT_THAT(methods,
                        ElementsAre("server/discover", "initialize", "notifications/initialized"));
            // The third message is the initialized notification, the first one sent after the
            // version was agreed.
            EXPECT_EQ(fake.received()[2].header("MCP-Protocol-Version"), "2025-11-25");
        } else {
            // A failed probe ends the attempt, and no handshake is tried.
            EXPECT_THAT(methods, ElementsAre("server/discover"));
        }
    }
}

TEST(HttpClient, AnExpiredSessionIsReplacedOnceAndTheRequestSentAgain) {
    for (bool forgets_again : {false, true}) {
        FakeHttp fake;
        legacy(fake, [](httplib::Response& res) { res.status = 404; });
        auto client = client::Client::connect(server(fake), {}).value();
        // The server restarted: it knows neither the first session nor, in the second round,
        // the one made after it.
        auto sessions = std::make_shared<std::atomic<int>>(1);
        // Replaces the first handler while the client is connected, which to the client looks like
        // a restart of the server behind the same address.
        fake.on_post([&, sessions](const Received& r, httplib::Response& res) {
            std::string method = r.rpc_method();
            if (method == "server/discover") {
                res.status = 404;
            } else if (method == "initialize") {
                // The counter starts at 1 because the first connection already used "s1", so the
                // handshake after the restart hands out "s2".
                res.set_header("Mcp-Session-Id", "s" + std::to_string(++*sessions));
                res.set_content(result_for(r, {{"protocolVersion", "2025-11-25"}}),
                                "application/json");
            } else if (method == "tools/list" &&
                       (forgets_again || r.header("Mcp-Session-Id") == "s1")) {
                // In the first round only "s1" is refused, so the repeated call succeeds. In the
                // second round every tools/list is refused, which would repeat forever if the
                // client reconnected each time.
                res.status = 404;
            } else if (method == "tools/list") {
                res.set_content(result_for(r, {{"tools", json::array()}}), "application/json");
            } else {
                res.status = 202;
            }
        });
        auto tools = client->list_tools();
        if (forgets_again) {
            ASSERT_FALSE(tools);
            // The second expiry is handed to the caller and brings no third attempt.
            EXPECT_EQ(tools.error().display(), "server session expired");
        } else {
            ASSERT_TRUE(tools) << tools.error().display();
        }
        // Both rounds send the same eight messages: the first connection, the refused call, a full
        // new handshake with its probe, and the call once more.
        EXPECT_THAT(
            fake.methods(),
            ElementsAre("server/discover", "initialize", "notifications/initialized", "tools/list",
                        "server/discover", "initialize", "notifications/initialized", "tools/list"))
            << "an expired session gets no DELETE";
        auto received = fake.received();
        // The repeated call carries the new session, not the one it was first sent with.
        EXPECT_EQ(received[7].header("Mcp-Session-Id"), "s2");
    }
}

TEST(HttpClient, TheModernEraMirrorsTheCallIntoHeaders) {
    FakeHttp fake;
    fake.on_post([](const Received& r, httplib::Response& res) {
        if (r.rpc_method() == "server/discover") {
            // Offering a version in the answer to the probe is enough to connect: no initialize
            // and no notification follow.
            res.set_content(result_for(r, {{"supportedVersions", {"2026-07-28"}}}),
                            "application/json");
            return;
        }
        res.set_content(result_for(r, {{"content", json::array()}}), "application/json");
    });
    auto client = client::Client::connect(server(fake, ProtocolEra::Modern), {}).value();
    EXPECT_TRUE(client->mirrors_headers());
    // The parameter header pairs a name with the path of an argument. "Region" becomes
    // Mcp-Param-Region, and its value is read from the `region` argument, "eu-west-1".
    ASSERT_TRUE(
        client->call_tool("deploy", {{"region", "eu-west-1"}},
                          std::vector<protocol::headers::ParamHeader>{{"Region", {"region"}}}));
    auto received = fake.received();
    EXPECT_THAT(fake.methods(), ElementsAre("server/discover", "tools/call"));
    const auto& called = received[1];
    EXPECT_EQ(called.header("MCP-Protocol-Version"), "2026-07-28");
    EXPECT_EQ(called.header("Mcp-Method"), "tools/call");
    EXPECT_EQ(called.header("Mcp-Name"), "deploy");
    EXPECT_EQ(called.header("Mcp-Param-Region"), "eu-west-1");
    // The version stands in the body as well as in the header, and the two have to agree.
    EXPECT_EQ(called.body["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"],
              "2026-07-28");
    // The probe has its method mirrored too, although no version has been agreed at that point.
    EXPECT_EQ(received[0].header("Mcp-Method"), "server/discover");
}

}  // namespace
}  // namespace mcp::transport::http
