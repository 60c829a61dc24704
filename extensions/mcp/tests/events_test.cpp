/*
 * Feeds an event stream parser from memory and checks which data strings come out, where lines end
 * and what stops the reading. chunks() builds a read function whose read boundaries the test
 * chooses, and all() pulls events until the stream ends. An error from next() is a variant that
 * holds either TooLarge or the failure of the read itself.
 */
#include "extensions/mcp/transport/sse/events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mcp::transport::sse {
namespace {

using testing::ElementsAre;

// A body handed out in the given chunks.
Events::Read chunks(std::vector<std::string> body) {
    struct State {
        std::vector<std::string> chunks;
        std::size_t index = 0;
        std::size_t offset = 0;
    };
    // The position lives behind a shared pointer, so copies of the read function go on from one
    // place instead of each replaying the body.
    auto state = std::make_shared<State>(State{std::move(body)});
    return [state](std::span<char> buffer) -> std::expected<std::size_t, net::http::Failure> {
        // Zero means the end of the body. An empty chunk also yields zero and so looks like the
        // end, which is why one may only come last.
        if (state->index == state->chunks.size()) return 0;
        const std::string& chunk = state->chunks[state->index];
        // A chunk larger than the buffer is spread over several reads, and one read never joins
        // two chunks, so the chunk borders given by a test are always read borders.
        std::size_t n = std::min(buffer.size(), chunk.size() - state->offset);
        std::copy_n(chunk.data() + state->offset, n, buffer.data());
        state->offset += n;
        if (state->offset == chunk.size()) {
            ++state->index;
            state->offset = 0;
        }
        return n;
    };
}

std::vector<std::string> all(Events events) {
    std::vector<std::string> data;
    for (;;) {
        auto next = events.next();
        if (!next) {
            ADD_FAILURE() << "the read failed";
            return data;
        }
        // The outer level tells failure from success; an empty optional inside a success is the
        // regular end of the stream.
        if (!*next) return data;
        data.push_back(**next);
    }
}

TEST(Events, DispatchesDataOfUntypedAndMessageEvents) {
    EXPECT_THAT(all(Events(chunks({"data: a\ndata:b\n\n",                    // two lines, one space
                                   "event: message\ndata: c\n\n",            // typed message
                                   "event: ping\ndata: skipped\n\n",         // another type
                                   ": comment\nid: 7\nretry: 10\ndata\n\n",  // empty data
                                   "data: last"}))),                         // the end ends it
                ElementsAre("a\nb", "c", "", "last"));
}

TEST(Events, LinesEndAtLineFeedsWithOneCarriageReturnRemoved) {
    // A lone CR ends no line; the split between reads falls anywhere.
    EXPECT_THAT(all(Events(chunks({"data: x\ry\r", "\n\r\n", "data: \xff\r\r\n\n"}))),
                ElementsAre("x\ry", "\xEF\xBF\xBD\r"));
}

TEST(Events, AnEventWithoutDataIsNotDispatched) {
    EXPECT_TRUE(all(Events(chunks({"event: message\n\n", "id: 1\n"}))).empty());
}

TEST(Events, LongLinesAndEventsStopTheReading) {
    // The line has no line feed, so the limit has to be noticed without a finished line.
    std::string line = "data: " + std::string(max_event + 1, 'x');
    auto one = Events(chunks({line})).next();
    ASSERT_FALSE(one);
    EXPECT_TRUE(std::holds_alternative<TooLarge>(one.error()));

    // No blank line separates these lines, so they join into a single event of 17 MiB of data.
    std::vector<std::string> many;
    for (int i = 0; i < 17; ++i)
        many.push_back("data: " + std::string(1 << 20, 'y') + "\n");
    auto joined = Events(chunks(many)).next();
    ASSERT_FALSE(joined);
    EXPECT_TRUE(std::holds_alternative<TooLarge>(joined.error()));
}

TEST(Events, ALineJustPastTheLimitStopsTheReadingWhereverTheReadsEnd) {
    // The first line is max_event + 10 bytes long without its line feed. The cuts put everything
    // into one chunk, split inside the line, split right after its line feed, and split early.
    // Although it is a comment, the line counts towards the limit; if it were merely skipped,
    // "after" would come out.
    std::string body = ": " + std::string(max_event + 8, 'z') + "\ndata: after\n\n";
    for (std::size_t cut : {body.size(), max_event + 5, max_event + 11, std::size_t{8192}}) {
        auto next = Events(chunks({body.substr(0, cut), body.substr(cut)})).next();
        ASSERT_FALSE(next) << "split at " << cut << " gave " << next->value_or("nothing");
        EXPECT_TRUE(std::holds_alternative<TooLarge>(next.error())) << cut;
    }
}

TEST(Events, AReadFailureIsPassedOn) {
    Events events([](std::span<char>) -> std::expected<std::size_t, net::http::Failure> {
        return std::unexpected(net::http::Failure{net::http::FailureKind::Timeout, "slow", {}});
    });
    auto next = events.next();
    ASSERT_FALSE(next);
    EXPECT_EQ(std::get<net::http::Failure>(next.error()).message, "slow");
}

}  // namespace
}  // namespace mcp::transport::sse
