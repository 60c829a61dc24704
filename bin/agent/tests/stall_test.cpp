// A service that sends its headers and then nothing: the invocation gives up after one retry of
// the time-out, or once the attempts have used up the budget.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "bin/agent/invocation.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "net/tests/loopback.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/retry.hpp"

namespace {

using namespace agent_test;
using namespace std::chrono_literals;

// Answers every request with the headers of an event stream, then stays silent until released.
class StallingServer {
  public:
    StallingServer() {
        server_->Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            // The content provider runs after the headers have gone out, so the client sees a good
            // status and then waits for data.
            response.set_chunked_content_provider(
                "text/event-stream", [this](std::size_t, httplib::DataSink&) {
                    // The time limit ends the handler even if nobody releases it, so a broken test
                    // cannot hang for good.
                    auto deadline = std::chrono::steady_clock::now() + 30s;
                    while (!released_ && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(10ms);
                    // Returning false ends the response without a single byte of body.
                    return false;
                });
        });
    }
    // The body of a destructor runs before the members are destroyed, so sleeping handlers are
    // released before the server shuts down. The flag is declared ahead of the server and thus
    // outlives it, as the handlers still read it.
    ~StallingServer() { released_ = true; }

    std::string url() const { return server_.url("/v1/messages"); }
    std::atomic<int> requests{0};

  private:
    std::atomic<bool> released_{false};
    loopback::HttpServer server_;
};

// Hands out a prepared list one event at a time, moving each out, and then gives nullopt for the
// end of the stream.
class Events : public core::Iterator<Event> {
  public:
    explicit Events(std::vector<Event> events) : events_(events.begin(), events.end()) {}
    std::optional<Event> next() override {
        if (events_.empty()) return std::nullopt;
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

  private:
    std::deque<Event> events_;
};

// A provider whose every attempt streams from the server through a client of the given deadline,
// and fails as the providers classify a failed read.
class StreamingProvider : public ScriptedProvider {
  public:
    StreamingProvider(std::string url, std::chrono::milliseconds deadline)
        : ScriptedProvider({}), url_(std::move(url)), deadline_(deadline) {}

    // Does the whole exchange before it returns, so the time an attempt takes is spent in this
    // call and not while the events are read. Each call sends one request, which is what the
    // server counts.
    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo&, const core::session::Session&,
                                    const std::optional<std::string>&,
                                    const std::vector<core::extension::tool::ToolInfo>&,
                                    core::provider::CancellationCheck) override {
        auto client = provider_common::http::model_client("korvel-test", deadline_);
        EXPECT_TRUE(client);
        auto response = client->send({"POST", url_, {}, "{}", {}});
        std::optional<net::http::Failure> failure;
        if (!response) {
            failure = response.error();
        } else if (auto body = response->read_to_end(); !body) {
            // A failure of the send and one while reading the body are treated alike; with a
            // server that sends its headers and stalls, the second is the one to expect.
            failure = body.error();
        }
        std::vector<Event> events{invocation()};
        // The failure travels as an event at the end of the stream, so the caller decides whether
        // to try again.
        if (failure)
            events.push_back(failed(provider_common::retry::transport::error(*failure)));
        else
            events.push_back(done());
        return std::make_unique<Events>(std::move(events));
    }

  private:
    std::string url_;
    std::chrono::milliseconds deadline_;
};

// With 60 s the first attempt times out after 300 ms, is tried once more and stops at 2 requests,
// far from using up the budget. With 1 s the 300 ms already spent plus the wait before a retry
// would pass the budget, so there is only 1 request.
TEST(Stall, ATimeOutIsRetriedOnceAndTheAttemptsCountAgainstTheBudget) {
    struct Case {
        std::string name;
        std::chrono::nanoseconds budget;
        int requests;
        // The text speaks of a two-minute budget whatever total the test sets, so the second row
        // expects those words with a budget of 1 s.
        std::string message;
    };
    std::vector<Case> cases{
        {"a budget longer than the deadline", 60s, 2,
         "operation timed out: no data for 300 ms (a time-out is retried only once)"},
        {"a budget that one attempt and a wait use up", 1s, 1,
         "operation timed out: no data for 300 ms (the next retry would exceed the two-minute "
         "retry wait budget)"},
    };
    for (const auto& c : cases) {
        StallingServer server;
        StreamingProvider provider(server.url(), 300ms);
        Trace trace;
        TraceObserver observer{trace};
        core::session::Session session;
        auto started = std::chrono::steady_clock::now();
        auto result =
            korvel::agent::invocation::invoke(provider, {"m", "v"}, session, std::nullopt, {},
                                              observer, [] { return 0; }, {.total = c.budget});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        EXPECT_EQ(server.requests, c.requests) << c.name;
        // 20 s is less than the 30 s the server stays silent, so the test passes only if the
        // client's own deadline ended the attempts.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    }
}

}  // namespace
