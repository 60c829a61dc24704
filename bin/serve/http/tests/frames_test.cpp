#include <gtest/gtest.h>

#include <memory>

#include "bin/serve/http/frames.hpp"

namespace {

namespace frames = korvel::serve::http::frames;
using Event = core::transport::watch::Update::Event;

Event titled(std::size_t index, const char* title) {
    return Event{index, core::Time{},
                 std::make_shared<const core::session::Event>(
                     core::session::Event::Title{title, std::nullopt})};
}

TEST(Frames, AnEventIsEncodedOnceAndAnotherEventNeverGetsItsFrame) {
    auto first = titled(3, "first");
    auto frame = frames::event(first);
    EXPECT_EQ(frame, frames::event(first));  // the same bytes, shared
    EXPECT_TRUE(frame->starts_with("event: event\nid: 3\ndata: {"));
    EXPECT_TRUE(frame->ends_with("}\n\n"));
    EXPECT_NE(frame->find("first"), std::string::npos);

    auto moved = first;
    moved.index = 4;
    EXPECT_TRUE(frames::event(moved)->starts_with("event: event\nid: 4\n"));

    // Once an event is gone, a new one may take its address: it gets its own frame.
    for (int round = 0; round < 50; ++round) {
        const char* title = round % 2 == 0 ? "even" : "odd";
        auto other = titled(3, title);
        EXPECT_NE(frames::event(other)->find(title), std::string::npos) << round;
    }
}

}  // namespace
