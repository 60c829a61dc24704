/*
 * Checks how queued watch updates become the text of an event stream. A test sends updates into a
 * channel, and the writer at its other end turns whatever waits into one piece of text per
 * `take()`. No server or thread is involved, so every step happens in the order written. The
 * stream ends either with a removal or when the sender is dropped and the queue runs dry.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bin/serve/http/stream.hpp"
#include "bin/serve/http/tests/timed_updates.hpp"
#include "core/session.hpp"

namespace {

namespace stream = korvel::serve::http::stream;
using korvel::serve::http::testing::Timed;
using stream::Update;

// The writer of a watch fed through a channel.
struct Fed {
    // The writer owns the receiving end through `Timed`, so the channel closes on that side once
    // the writer lets go. `this->` is needed because the structured binding hides the member.
    Fed() {
        auto [sender, receiver] = core::make_channel<Update>(std::nullopt);
        this->sender.emplace(std::move(sender));
        writer.emplace(std::make_unique<Timed>(std::move(receiver)));
    }
    // Optional so that a test can drop it, which marks the end of the updates.
    std::optional<core::Sender<Update>> sender;
    std::optional<stream::Writer> writer;
};

// `size` is the length of the title and so sets roughly how large the frame gets.
Update event(std::size_t index, std::size_t size) {
    return Update::Event{index, core::Time{},
                         std::make_shared<const core::session::Event>(
                             core::session::Event::Title{std::string(size, 'a'), std::nullopt})};
}

TEST(StreamWriter, AStateIsWrittenOnceUntilItChangesAndTheRemovalEndsTheStream) {
    Fed fed;
    core::client::State state;
    state.mode = "Chat";
    EXPECT_EQ(fed.writer->take(), "");  // nothing waits
    ASSERT_TRUE(fed.sender->send(Update::State{state}));
    auto first = fed.writer->take();
    EXPECT_TRUE(first.starts_with("event: state\ndata: ")) << first;
    ASSERT_TRUE(fed.sender->send(Update::State{state}));  // the same state: no second frame
    EXPECT_EQ(fed.writer->take(), "");
    EXPECT_FALSE(fed.writer->ended());
    ASSERT_TRUE(fed.sender->send(Update::Removed{}));
    ASSERT_TRUE(fed.sender->send(event(0, 1)));  // nothing follows the removal
    EXPECT_EQ(fed.writer->take(), "event: removed\ndata: {}\n\n");
    EXPECT_TRUE(fed.writer->ended());
    EXPECT_FALSE(fed.sender->connected());  // the writer let go of the watch when it ended
    EXPECT_EQ(fed.writer->take(), "");
}

TEST(StreamWriter, WaitingUpdatesGoOutInOrderInWritesOfAtMost64UpdatesOr64KiB) {
    struct Case {
        std::size_t updates, size;
        std::vector<std::size_t> frames;  // per write
    };
    // 138 small updates are split by count into 64, 64 and 10. With titles of 40 KiB the size
    // decides: after one update the write is below 64 KiB and takes another, after two it holds
    // over 80 KiB and stops. A write can thus exceed 64 KiB by its last update.
    const std::vector<Case> cases = {
        {2 * stream::capacity + 10, 10, {64, 64, 10}},
        {5, 40 << 10, {2, 2, 1}},  // a write stops taking updates once it holds 64 KiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Fed fed;
        for (std::size_t i = 0; i < c.updates; ++i)
            ASSERT_TRUE(fed.sender->send(event(i, c.size)));
        fed.sender.reset();

        std::vector<std::size_t> frames;
        std::size_t next = 0;
        while (!fed.writer->ended()) {
            auto write = fed.writer->take();
            // A `take()` may yield nothing, for instance when it only finds the end, and that is
            // not counted as a write.
            if (write.empty()) continue;
            frames.push_back(0);
            for (auto at = write.find("event: event\nid: "); at != std::string::npos;
                 at = write.find("event: event\nid: ", at + 1)) {
                // The marker is 17 characters long, so the id runs from there to the end of its
                // line.
                auto id = write.substr(at + 17, write.find('\n', at + 17) - at - 17);
                EXPECT_EQ(id, std::to_string(next));
                ++next;
                ++frames.back();
            }
        }
        EXPECT_EQ(frames, c.frames);  // the end of the updates ends the stream
        EXPECT_EQ(next, c.updates);
    }
}

TEST(StreamWriter, TheHeadNamesTheStreamAndItsExtraHeaders) {
    // The value with bytes outside ASCII is written empty while its name stays.
    EXPECT_EQ(stream::head({{"Vary", "Origin"}, {"X-Name", "caf\xc3\xa9"}}),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
              "no-cache\r\nConnection: close\r\nVary: Origin\r\nX-Name: \r\n\r\n");
}

}  // namespace
