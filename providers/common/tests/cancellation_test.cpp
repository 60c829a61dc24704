#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/tests/loopback.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/sse.hpp"

namespace {

namespace http = provider_common::http;
using namespace std::chrono_literals;
using core::session::Event;
using core::session::ModelResponse;

Event text(std::string text) {
    return Event::Response{ModelResponse::Text{std::move(text)}, {}};
}

std::string text_of(const Event& event) {
    return std::get<ModelResponse::Text>(std::get<Event::Response>(event.kind).response.kind).text;
}

// Gives numbered events, runs a hook on each pull and tells when it is released.
class Counting final : public core::Iterator<Event> {
  public:
    Counting(int count, std::function<void()> on_pull, std::shared_ptr<bool> released)
        : count_(count), on_pull_(std::move(on_pull)), released_(std::move(released)) {}
    ~Counting() override { *released_ = true; }

    std::optional<Event> next() override {
        if (on_pull_) on_pull_();
        if (pulled_ == count_) return std::nullopt;
        return text(std::to_string(pulled_++));
    }

  private:
    int count_;
    int pulled_ = 0;
    std::function<void()> on_pull_;
    std::shared_ptr<bool> released_;
};

TEST(Cancellation, PassesEventsThroughUntilTheEnd) {
    auto released = std::make_shared<bool>(false);
    int asked = 0;
    auto events = provider_common::cancellation::stream(
        std::make_unique<Counting>(2, nullptr, released), [&] {
            ++asked;
            return false;
        });
    EXPECT_EQ(text_of(*events->next()), "0");
    EXPECT_EQ(text_of(*events->next()), "1");
    EXPECT_EQ(asked, 4) << "asked before and after each pull";
    EXPECT_FALSE(events->next());
    EXPECT_TRUE(*released) << "released once it ended";
    EXPECT_FALSE(events->next());
}

TEST(Cancellation, CancelledBeforeTheFirstPull) {
    auto released = std::make_shared<bool>(false);
    int pulls = 0;
    auto events = provider_common::cancellation::stream(std::make_unique<Counting>(
                                                            5, [&] { ++pulls; }, released),
                                                        [] { return true; });
    EXPECT_FALSE(events->next());
    EXPECT_EQ(pulls, 0);
    EXPECT_TRUE(*released);
}

TEST(Cancellation, EventPulledWhileCancellingIsDropped) {
    auto released = std::make_shared<bool>(false);
    bool cancelled = false;
    int pulls = 0;
    auto events = provider_common::cancellation::stream(std::make_unique<Counting>(
                                                            5,
                                                            [&] {
                                                                if (++pulls == 2) cancelled = true;
                                                            },
                                                            released),
                                                        [&] { return cancelled; });
    EXPECT_EQ(text_of(*events->next()), "0");
    EXPECT_FALSE(events->next()) << "event 1 arrived after the interruption";
    EXPECT_TRUE(*released);
    cancelled = false;
    EXPECT_FALSE(events->next()) << "ended for good";
    EXPECT_EQ(pulls, 2);
}

// A provider's sequence over a live stream: each data text becomes a text event, an error the
// completion.
class StreamEvents final : public core::Iterator<Event> {
  public:
    explicit StreamEvents(core::IteratorPtr<http::sse::Item> items) : items_(std::move(items)) {}
    std::optional<Event> next() override {
        auto item = items_->next();
        if (!item) return std::nullopt;
        if (*item) return text(std::move(**item));
        return Event::Completion{{}, {}, item->error()};
    }

  private:
    core::IteratorPtr<http::sse::Item> items_;
};

TEST(Cancellation, BlockedPullEndsPromptly) {
    std::atomic<bool> connection_closed = false;
    std::optional<loopback::RawServer> server;
    server.emplace([&](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: first\n\n");
        connection_closed = loopback::closed_within(connection, 5s);
    });

    std::atomic<bool> interrupted = false;
    auto check = [&] { return interrupted.load(); };
    auto client = net::http::Client::create({}).value();
    auto response = client.send({.url = server->url(), .interrupted = check});
    ASSERT_TRUE(response) << response.error().chain();
    auto events = provider_common::cancellation::stream(
        std::make_unique<StreamEvents>(http::sse::events(std::move(*response), "Test")), check);

    auto first = events->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(*first), "first");

    std::chrono::steady_clock::time_point flipped;
    std::thread interrupter([&] {
        std::this_thread::sleep_for(100ms);
        flipped = std::chrono::steady_clock::now();
        interrupted = true;
    });
    auto second = events->next();
    auto returned = std::chrono::steady_clock::now();
    interrupter.join();
    EXPECT_FALSE(second) << "the event the pull gave is discarded and the sequence ends";
    EXPECT_LT(returned - flipped, 100ms);
    EXPECT_FALSE(events->next());
    server.reset();  // waits for the server to see the end of the connection
    EXPECT_TRUE(connection_closed) << "the interruption released the response";
}

}  // namespace
