#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "bin/serve/http/stream.hpp"
#include "core/timed_iterator.hpp"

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

// A watch that can be waited on with a deadline, as a hub's is; never pulled without one.
class Timed : public core::TimedIterator<Update> {
  public:
    explicit Timed(core::Receiver<Update> receiver) : receiver_(std::move(receiver)) {}
    std::optional<Update> next() override {
        ADD_FAILURE() << "the writer left the waiting to a forwarder";
        return receiver_.recv();
    }
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) override {
        return receiver_.recv_until(deadline);
    }

  private:
    core::Receiver<Update> receiver_;
};

TEST(StreamSend, AWatchWithADeadlineIsWrittenByTheRequestThreadWithItsKeepAlives) {
    auto [sender, receiver] = core::make_channel<Update>(std::nullopt);
    httplib::Response response;
    stream::send(std::make_unique<Timed>(std::move(receiver)), {}, response,
                 std::chrono::milliseconds(50));

    std::mutex mutex;
    std::string written;
    httplib::DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
        std::lock_guard lock(mutex);
        written.append(data, size);
        return true;
    };
    sink.done = [] {};
    std::thread request([&] { response.content_provider_(0, 0, sink); });
    auto wait_for = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (written.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    core::client::State state;
    state.mode = "Chat";
    ASSERT_TRUE(sender.send(Update::State{state}));
    EXPECT_TRUE(wait_for("\n\n: keep-alive\n\n"));
    ASSERT_TRUE(sender.send(Update::State{state}));  // the same state: no second frame
    ASSERT_TRUE(sender.send(Update::Removed{}));
    request.join();
    EXPECT_FALSE(sender.connected());  // the writer let go of the watch when it ended
    EXPECT_TRUE(written.starts_with("event: state\ndata: ")) << written;
    EXPECT_EQ(written.find("event: state", 1), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with("\n\n: keep-alive\n\nevent: removed\ndata: {}\n\n")) << written;
}

}  // namespace
