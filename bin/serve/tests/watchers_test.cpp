// Many event streams of one hub through a real server at 127.0.0.1: every watcher gets every
// event in order, and one that stops reading is let go without holding up the rest.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bin/serve/http/server.hpp"
#include "bin/serve/hub.hpp"
#include "bin/serve/tests/watches.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using korvel::serve::hub::Hub;

using korvel::serve::testing::Watches;

// A served hub whose session grows by title events.
struct Served {
    explicit Served(korvel::serve::http::Options options = {}) {
        session.id = "s";
        hub = std::make_shared<Hub>(session, core::client::State{});
        auto bound = korvel::serve::http::Server::bind(
            "127.0.0.1:0", std::make_shared<Watches>(hub), std::move(options));
        EXPECT_TRUE(bound) << bound.error();
        server.emplace(std::move(*bound));
        thread = std::thread([this] { server->run(); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    ~Served() {
        hub->remove();  // ends every stream, so that the server can stop
        server->stop();
        thread.join();
    }

    void publish(std::size_t events, std::size_t size, std::size_t batch = 100) {
        for (std::size_t i = 0; i < events; ++i) {
            session.events.emplace_back(
                core::Time{},
                core::session::Event::Title{fmt::format("{:0>{}}", i, size), std::nullopt});
            if ((i + 1) % batch == 0 || i + 1 == events) hub->publish(session);
        }
    }

    core::session::Session session;
    std::shared_ptr<Hub> hub;
    std::optional<korvel::serve::http::Server> server;
    std::thread thread;
};

// Options whose writes wait at most `limit` for a client to take some.
korvel::serve::http::Options writing_within(std::chrono::milliseconds limit) {
    korvel::serve::http::Options options;
    options.limits.write = limit;
    return options;
}

// One watch read frame by frame: the ids of its event frames must count up from 0.
class Watcher {
  public:
    explicit Watcher(std::uint16_t port) {
        auto connection = platform::tcp::Connection::connect_loopback(port);
        EXPECT_TRUE(connection);
        connection_.emplace(std::move(*connection));
        EXPECT_TRUE(connection_->write(
            fmt::format("GET /sessions/s/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)));
    }

    // Reads until `events` event frames have come, the stream ends or nothing comes for 60 s;
    // false on a frame out of order.
    bool read(std::size_t events) {
        std::vector<char> buffer(1 << 16);
        while (next_ < events) {
            auto n = connection_->read(buffer, 60s);
            if (!n || *n == 0) return true;
            pending_.append(buffer.data(), *n);
            if (!frames()) return false;
        }
        return true;
    }
    // As `read`, taking at most `slice` bytes at a time with `pause` between; false also when
    // the events have not all come within `limit`.
    bool read_slowly(std::size_t events, std::size_t slice, std::chrono::milliseconds pause,
                     std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        std::vector<char> buffer(slice);
        while (next_ < events && std::chrono::steady_clock::now() < until) {
            auto n = connection_->read(buffer, 1s);
            if (n && *n == 0) return false;
            if (n) {
                pending_.append(buffer.data(), *n);
                if (!frames()) return false;
            }
            std::this_thread::sleep_for(pause);
        }
        return next_ == events;
    }
    std::size_t received() const { return next_; }

  private:
    bool frames() {
        std::size_t start = 0;
        if (!head_) {
            auto end = pending_.find("\r\n\r\n");
            if (end == std::string::npos) return true;
            head_ = true;
            start = end + 4;
        }
        for (;;) {
            auto end = pending_.find("\n\n", start);
            if (end == std::string::npos) break;
            std::string_view frame(pending_.data() + start, end - start);
            if (frame.starts_with("event: event\nid: ")) {
                auto id = frame.substr(17, frame.find('\n', 17) - 17);
                if (id != std::to_string(next_)) return false;
                ++next_;
            }
            start = end + 2;
        }
        pending_.erase(0, start);
        return true;
    }

    std::optional<platform::tcp::Connection> connection_;
    std::string pending_;
    bool head_ = false;
    std::size_t next_ = 0;
};

TEST(Watchers, TwoHundredWatchersEachGetEveryEventOfALongTurnInOrder) {
    constexpr std::size_t watchers = 200;
    constexpr std::size_t events = 10000;
    Served served;
    std::atomic<std::size_t> complete = 0;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < watchers; ++i)
        readers.emplace_back([&] {
            Watcher watcher(served.server->port());
            bool ordered = watcher.read(events);
            EXPECT_TRUE(ordered);
            if (ordered && watcher.received() == events) ++complete;
        });
    served.publish(events, 40);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(complete, watchers);
}

TEST(Watchers, AWatcherThatStopsReadingIsReleasedAndTheOthersLoseNothing) {
    constexpr std::size_t events = 2000;
    // Bytes that the system takes into a socket's growing buffers count as taken, and each
    // such write waits afresh; a short limit leaves room for several before the reads below.
    Served served(writing_within(5s));
    Watcher stalled(served.server->port());
    auto began = std::chrono::steady_clock::now();
    std::thread reader([&] {
        Watcher watcher(served.server->port());
        EXPECT_TRUE(watcher.read(events));
        EXPECT_EQ(watcher.received(), events);
    });
    served.publish(events, 64 << 10, 10);
    reader.join();
    auto published = std::chrono::steady_clock::now();

    // Its connection ends once a write has waited 5 s (reading earlier would let it go on);
    // what it still reads falls short. Its last write went before the others had read
    // everything, however slow a loaded machine makes that.
    std::this_thread::sleep_until(std::max(began + 40s, published + 35s));
    EXPECT_TRUE(stalled.read(events));
    auto released = std::chrono::steady_clock::now() - published;  // it ended the read
    EXPECT_LT(stalled.received(), events);
    EXPECT_LT(released, 120s);
}

// Each write to a client that takes its stream in small pieces ends at the write's deadline,
// where no event says that the client took it; what waits must follow all the same.
TEST(Watchers, AClientThatTakesItsStreamInSmallPiecesGetsAllOfIt) {
    constexpr std::size_t events = 400;
    Served served(writing_within(100ms));
    Watcher watcher(served.server->port());
    served.publish(events, 16 << 10, 10);
    EXPECT_TRUE(watcher.read_slowly(events, 8 << 10, 5ms, 60s));
    EXPECT_EQ(watcher.received(), events);
}

TEST(Watchers, AnOpenStreamIsNotAnIdleConnection) {
    korvel::serve::http::Options options;
    options.limits.idle = 200ms;
    Served served(std::move(options));
    Watcher watcher(served.server->port());
    std::this_thread::sleep_for(1s);  // the stream stays silent far longer than idle
    served.publish(5, 10, 5);
    EXPECT_TRUE(watcher.read(5));
    EXPECT_EQ(watcher.received(), 5u);
}

}  // namespace
