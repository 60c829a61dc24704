#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bin/serve/http/stream.hpp"
#include "bin/serve/http/tests/timed_updates.hpp"
#include "core/session.hpp"

namespace {

namespace stream = korvel::serve::http::stream;
using korvel::serve::http::testing::Timed;
using stream::Update;

// A stream of a watch fed through a channel, written on a request thread of its own into a sink
// that keeps every write, or refuses them as a client gone away does.
class Stream {
  public:
    explicit Stream(bool accepting = true) {
        auto [sender, receiver] = core::make_channel<Update>(std::nullopt);
        sender_.emplace(std::move(sender));
        stream::send(std::make_unique<Timed>(std::move(receiver)), {}, response_,
                     std::chrono::milliseconds(50));
        sink_.write = [this, accepting](const char* data, std::size_t size) {
            std::lock_guard lock(mutex_);
            writes_.emplace_back(data, size);
            return accepting;
        };
        sink_.done = [this] { done_ = true; };
    }
    ~Stream() { end(); }

    core::Sender<Update>& sender() { return *sender_; }
    // Ends the watch's updates.
    void close() { sender_.reset(); }
    void start() {
        request_ = std::thread([this] { response_.content_provider_(0, 0, sink_); });
    }
    // Waits for the request thread; true when the stream was finished.
    bool end() {
        if (request_.joinable()) request_.join();
        return done_;
    }
    bool wait_for(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (written().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<std::string> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::string written() {
        std::string all;
        for (const auto& write : writes())
            all += write;
        return all;
    }

  private:
    std::optional<core::Sender<Update>> sender_;
    httplib::Response response_;
    httplib::DataSink sink_;
    std::mutex mutex_;
    std::vector<std::string> writes_;
    bool done_ = false;
    std::thread request_;
};

Update event(std::size_t index, std::size_t size) {
    return Update::Event{index, core::Time{},
                         std::make_shared<const core::session::Event>(
                             core::session::Event::Title{std::string(size, 'a'), std::nullopt})};
}

TEST(StreamSend, AWatchIsWrittenByTheRequestThreadWithItsKeepAlivesUntilTheSessionIsRemoved) {
    Stream stream;
    stream.start();
    core::client::State state;
    state.mode = "Chat";
    ASSERT_TRUE(stream.sender().send(Update::State{state}));
    EXPECT_TRUE(stream.wait_for("\n\n: keep-alive\n\n"));
    ASSERT_TRUE(stream.sender().send(Update::State{state}));  // the same state: no second frame
    ASSERT_TRUE(stream.sender().send(Update::Removed{}));
    EXPECT_TRUE(stream.end());
    EXPECT_FALSE(stream.sender().connected());  // the writer let go of the watch when it ended
    auto written = stream.written();
    EXPECT_TRUE(written.starts_with("event: state\ndata: ")) << written;
    EXPECT_EQ(written.find("event: state", 1), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with("\n\n: keep-alive\n\nevent: removed\ndata: {}\n\n")) << written;
}

TEST(StreamSend, WaitingUpdatesGoOutInOrderInWritesOfAtMost64UpdatesOr64KiB) {
    struct Case {
        std::size_t updates, size;
        std::vector<std::size_t> frames;  // per write
    };
    const std::vector<Case> cases = {
        {2 * stream::capacity + 10, 10, {64, 64, 10}},
        {5, 40 << 10, {2, 2, 1}},  // a write stops taking updates once it holds 64 KiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Stream stream;
        for (std::size_t i = 0; i < c.updates; ++i)
            ASSERT_TRUE(stream.sender().send(event(i, c.size)));
        stream.close();
        stream.start();
        EXPECT_TRUE(stream.end());  // the end of the updates ends the stream

        std::vector<std::size_t> frames;
        std::size_t next = 0;
        for (const auto& write : stream.writes()) {
            frames.push_back(0);
            for (auto at = write.find("event: event\nid: "); at != std::string::npos;
                 at = write.find("event: event\nid: ", at + 1)) {
                auto id = write.substr(at + 17, write.find('\n', at + 17) - at - 17);
                EXPECT_EQ(id, std::to_string(next));
                ++next;
                ++frames.back();
            }
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(next, c.updates);
    }
}

TEST(StreamSend, AClientThatTakesNoMoreWritesEndsTheStreamAndItsWatch) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "a keep-alive" : "an update");
        Stream stream(false);
        if (!silent) {
            ASSERT_TRUE(stream.sender().send(event(0, 10)));
        }
        stream.start();
        EXPECT_TRUE(stream.end());
        EXPECT_FALSE(stream.sender().connected());
        auto writes = stream.writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].starts_with(": keep-alive"), silent) << writes[0];
    }
}

}  // namespace
