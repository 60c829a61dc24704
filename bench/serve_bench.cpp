// The event streams of `serve` with 200 watchers of one hub, over loopback connections: the time
// from `Hub::publish` to the first byte of the frame at each client (median and p99 over 100
// single events; targets at most 1 ms and 5 ms), the resident memory that the watchers add to
// the idle server's (target at most 50 MiB), and the rate at which a 10,000-event turn's
// 2,000,000 frames arrive (target at least 50 MB/s); then the threads of the process with no
// watcher and with 2,000 watchers of a second server, which must be the same number.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench/statistics.hpp"
#include "bin/serve/http/server.hpp"
#include "bin/serve/hub.hpp"
#include "bin/serve/tests/watches.hpp"
#include "platform/tcp.hpp"

namespace {

using statistics::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using korvel::serve::hub::Hub;

constexpr std::size_t watchers = 200;
constexpr std::size_t rounds = 100;
constexpr std::size_t turn = 10000;

using korvel::serve::testing::Watches;

std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The process's threads with a server of `count` watchers over connections held by this thread.
std::pair<std::size_t, std::size_t> threads_with(std::size_t count) {
    core::session::Session session;
    session.id = "s";
    auto hub = std::make_shared<Hub>(session, core::client::State{});
    korvel::serve::http::Options options;
    options.limits.connections = count + 16;
    auto server = korvel::serve::http::Server::bind("127.0.0.1:0", std::make_shared<Watches>(hub),
                                                    std::move(options));
    if (!server) return {0, 0};
    std::thread serving([&] { server->run(); });
    while (!server->is_running())
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    auto idle = threads();
    std::vector<platform::tcp::Connection> watches;
    for (std::size_t i = 0; i < count; ++i) {
        auto connection = platform::tcp::Connection::connect_loopback(server->port());
        if (!connection) break;
        (void)connection->write(fmt::format(
            "GET /sessions/s/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server->port()));
        watches.push_back(std::move(*connection));
    }
    // Every watch is established once its state frame arrived.
    std::vector<char> buffer(1 << 12);
    std::size_t established = 0;
    for (auto& connection : watches) {
        std::string seen;
        while (seen.find("event: state\n") == std::string::npos) {
            auto n = connection.read(buffer, 10s);
            if (!n || *n == 0) break;
            seen.append(buffer.data(), *n);
        }
        if (seen.find("event: state\n") != std::string::npos) ++established;
    }
    auto watched = threads();
    if (established != count)
        fmt::print(stderr, "only {} of {} watches began\n", established, count);
    hub->remove();
    watches.clear();
    server->stop();
    serving.join();
    return {idle, watched};
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * 4096 / (1 << 20);
}

// What the readers share: when a round's event went out, and what each saw.
struct Board {
    std::mutex mutex;
    std::vector<double> latencies;  // ms
    std::atomic<Clock::rep> published{0};
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> ready{0};  // watches whose state frame arrived
};

// Counts event frames; the first byte of each latency round's frame is timed.
void watch(std::uint16_t port, Board& board) {
    auto connection = platform::tcp::Connection::connect_loopback(port);
    if (!connection) return;
    (void)connection->write(
        fmt::format("GET /sessions/s/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    std::vector<char> buffer(1 << 16);
    std::size_t frames = 0;
    std::string carry;
    bool ready = false;
    while (frames < rounds + turn) {
        auto n = connection->read(buffer, 60s);
        if (!n || *n == 0) break;
        auto arrived = Clock::now();
        board.bytes += *n;
        carry.append(buffer.data(), *n);
        if (!ready && carry.find("event: state\n") != std::string::npos) {
            ready = true;
            ++board.ready;
        }
        std::size_t start = 0;
        bool timed = false;
        for (auto at = carry.find("event: event\n", start); at != std::string::npos;
             at = carry.find("event: event\n", start)) {
            if (frames < rounds && !timed) {
                auto since = arrived - Clock::time_point(Clock::duration(board.published.load()));
                std::lock_guard lock(board.mutex);
                board.latencies.push_back(std::chrono::duration<double, std::milli>(since).count());
                timed = true;
            }
            ++frames;
            start = at + 13;
        }
        carry.erase(0, start);
    }
    ++board.finished;
}

}  // namespace

int main() {
    core::session::Session session;
    session.id = "s";
    auto hub = std::make_shared<Hub>(session, core::client::State{});
    auto server =
        korvel::serve::http::Server::bind("127.0.0.1:0", std::make_shared<Watches>(hub), {});
    if (!server) {
        fmt::print(stderr, "{}\n", server.error());
        return 1;
    }
    std::thread serving([&] { server->run(); });
    while (!server->is_running())
        std::this_thread::sleep_for(1ms);
    auto add = [&](std::size_t count, std::size_t batch) {
        for (std::size_t i = 0; i < count; ++i) {
            session.events.emplace_back(
                core::Time{},
                core::session::Event::Title{fmt::format("title {:0>40}", session.events.size()),
                                            std::nullopt});
            if ((i + 1) % batch == 0 || i + 1 == count) hub->publish(session);
        }
    };
    std::this_thread::sleep_for(200ms);
    double idle = resident_mib();

    Board board;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < watchers; ++i)
        readers.emplace_back(watch, server->port(), std::ref(board));
    // Timing starts once every watch is established.
    auto established = Clock::now() + 30s;
    while (board.ready < watchers && Clock::now() < established)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);

    for (std::size_t round = 0; round < rounds; ++round) {
        board.published = Clock::now().time_since_epoch().count();
        add(1, 1);
        std::this_thread::sleep_for(20ms);
    }
    double watched = resident_mib();
    auto before = board.bytes.load();
    auto began = Clock::now();
    add(turn, 100);
    for (auto& reader : readers)
        reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    double peak = resident_mib();
    auto bytes = board.bytes.load() - before;

    fmt::print(
        "publish to first byte at 200 watchers: median {:.3f} ms (target at most 1), p99 "
        "{:.3f} ms (target at most 5), {} samples\n",
        percentile(board.latencies, 0.5), percentile(board.latencies, 0.99),
        board.latencies.size());
    fmt::print(
        "resident memory above the idle server's: {:.1f} MiB with 200 idle watches, {:.1f} "
        "MiB after the turn (target at most 50)\n",
        watched - idle, peak - idle);
    fmt::print(
        "10,000-event turn to 200 watchers: {} frames, {:.1f} MB in {:.2f} s, {:.1f} MB/s "
        "(target at least 50)\n",
        turn * board.finished.load(), bytes / 1e6, seconds, bytes / 1e6 / seconds);

    hub->remove();
    server->stop();
    serving.join();

    auto [idle_threads, watched_threads] = threads_with(2000);
    fmt::print(
        "threads of the process with a serving server: {} without watchers, {} with 2,000 "
        "watchers (target: the same)\n",
        idle_threads, watched_threads);
}
