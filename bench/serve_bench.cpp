// The event streams of `serve` with 200 watchers of one hub, over loopback connections: the time
// from `Hub::publish` to the first byte of the frame at each client (median and p99 over 100
// single events; targets at most 1 ms and 5 ms), the resident memory that the watchers add to
// the idle server's (target at most 50 MiB), and the rate at which a 10,000-event turn's
// 2,000,000 frames arrive (target at least 50 MB/s); the same time with 1,000 watchers (target:
// a median of at most 4 ms); then the threads of the process with no watcher and with 2,000
// watchers of a second server, which must be the same number.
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
constexpr std::size_t many_watchers = 1000;
constexpr std::size_t rounds = 100;
constexpr std::size_t turn = 10000;  // events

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
    options.limits.streams = count + 8;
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
void watch(std::uint16_t port, Board& board, std::size_t events) {
    auto connection = platform::tcp::Connection::connect_loopback(port);
    if (!connection) return;
    (void)connection->write(
        fmt::format("GET /sessions/s/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    std::vector<char> buffer(1 << 16);
    std::size_t frames = 0;
    std::string carry;
    bool ready = false;
    while (frames < rounds + events) {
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

// The server of one hub with `count` watchers, each reading on a thread of its own; the
// latencies of 100 single events, then (when `turn` is not 0) the figures of a turn.
struct Figures {
    std::vector<double> latencies;
    double watched_mib = 0, peak_mib = 0;  // above the idle server's
    std::size_t frames = 0, bytes = 0;
    double seconds = 0;
};

std::optional<Figures> measure(std::size_t count, std::size_t events) {
    core::session::Session session;
    session.id = "s";
    auto hub = std::make_shared<Hub>(session, core::client::State{});
    korvel::serve::http::Options options;
    options.limits.connections = count + 16;
    options.limits.streams = count + 8;
    auto server = korvel::serve::http::Server::bind("127.0.0.1:0", std::make_shared<Watches>(hub),
                                                    std::move(options));
    if (!server) {
        fmt::print(stderr, "{}\n", server.error());
        return std::nullopt;
    }
    std::thread serving([&] { server->run(); });
    while (!server->is_running())
        std::this_thread::sleep_for(1ms);
    auto add = [&](std::size_t events, std::size_t batch) {
        for (std::size_t i = 0; i < events; ++i) {
            session.events.emplace_back(
                core::Time{},
                core::session::Event::Title{fmt::format("title {:0>40}", session.events.size()),
                                            std::nullopt});
            if ((i + 1) % batch == 0 || i + 1 == events) hub->publish(session);
        }
    };
    std::this_thread::sleep_for(200ms);
    double idle = resident_mib();

    Board board;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < count; ++i)
        readers.emplace_back(watch, server->port(), std::ref(board), events);
    // Timing starts once every watch is established.
    auto established = Clock::now() + 60s;
    while (board.ready < count && Clock::now() < established)
        std::this_thread::sleep_for(10ms);
    if (board.ready < count)
        fmt::print(stderr, "only {} of {} watches began\n", board.ready.load(), count);
    std::this_thread::sleep_for(100ms);

    for (std::size_t round = 0; round < rounds; ++round) {
        board.published = Clock::now().time_since_epoch().count();
        add(1, 1);
        std::this_thread::sleep_for(20ms);
    }
    Figures figures;
    figures.watched_mib = resident_mib() - idle;
    auto before = board.bytes.load();
    auto began = Clock::now();
    if (events > 0)
        add(events, 100);
    else
        hub->remove();
    for (auto& reader : readers)
        reader.join();
    figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    figures.peak_mib = resident_mib() - idle;
    figures.bytes = board.bytes.load() - before;
    figures.frames = events * board.finished.load();
    std::lock_guard lock(board.mutex);
    figures.latencies = board.latencies;

    hub->remove();
    server->stop();
    serving.join();
    return figures;
}

}  // namespace

int main() {
    auto few = measure(watchers, turn);
    if (!few) return 1;
    fmt::print(
        "publish to first byte at 200 watchers: median {:.3f} ms (target at most 1), p99 "
        "{:.3f} ms (target at most 5), {} samples\n",
        percentile(few->latencies, 0.5), percentile(few->latencies, 0.99), few->latencies.size());
    fmt::print(
        "resident memory above the idle server's: {:.1f} MiB with 200 idle watches, {:.1f} "
        "MiB after the turn (target at most 50)\n",
        few->watched_mib, few->peak_mib);
    fmt::print(
        "10,000-event turn to 200 watchers: {} frames, {:.1f} MB in {:.2f} s, {:.1f} MB/s "
        "(target at least 50)\n",
        few->frames, few->bytes / 1e6, few->seconds, few->bytes / 1e6 / few->seconds);

    auto many = measure(many_watchers, 0);
    if (!many) return 1;
    fmt::print(
        "publish to first byte at 1,000 watchers: median {:.3f} ms (target at most 4), p99 "
        "{:.3f} ms, {} samples\n",
        percentile(many->latencies, 0.5), percentile(many->latencies, 0.99),
        many->latencies.size());

    auto [idle_threads, watched_threads] = threads_with(2000);
    fmt::print(
        "threads of the process with a serving server: {} without watchers, {} with 2,000 "
        "watchers (target: the same)\n",
        idle_threads, watched_threads);
}
