#include <gtest/gtest.h>

#include <thread>

#include "bin/serve/http/stream.hpp"

namespace {

namespace stream = korvel::serve::http::stream;
using stream::Update;

TEST(StreamForward, WaitsForRoomWithinItsPatienceAndStopsOnceTheWriterIsGone) {
    auto [sender, receiver] = core::make_channel<Update>(2);
    stream::Room room;
    EXPECT_TRUE(stream::forward(sender, room, Update::Removed{}));
    EXPECT_TRUE(stream::forward(sender, room, Update::Removed{}));
    EXPECT_FALSE(stream::forward(sender, room, Update::Removed{}, std::chrono::milliseconds(30)));

    std::thread reader([&receiver, &room] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(receiver.recv());
        room.freed();
    });
    EXPECT_TRUE(stream::forward(sender, room, Update::Removed{}, std::chrono::seconds(60)));
    reader.join();

    { auto gone = std::move(receiver); }
    EXPECT_FALSE(stream::forward(sender, room, Update::Removed{}, std::chrono::seconds(60)));
}

}  // namespace
