// What idle sessions of `korvel serve` hold: 100 sessions are made one after another against a
// loopback fake of the Anthropic API, each answered before the next; once their turns are over
// (and a few seconds more), the threads and open descriptors of the server beside those it had
// before the first, per session. The korvel to measure may be given as the first argument.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "bench/served.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sessions = 100;

std::pair<std::size_t, std::size_t> held(int pid) {
    auto count = [](const fs::path& folder) {
        std::size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    auto proc = fs::path("/proc") / std::to_string(pid);
    return {count(proc / "task"), count(proc / "fd")};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    served::Home home("korvel-serve-bench");
    if (!home.ready) {
        fmt::print(stderr, "cannot prepare the store\n");
        return 1;
    }
    served::Api api;
    served::Served served(korvel, home, api);
    if (!served.ready()) return 1;
    (void)served.client().Get("/sessions");
    auto [threads, descriptors] = held(served.pid());
    for (int i = 0; i < sessions; ++i)
        if (!served.create()) return 2;
    std::this_thread::sleep_for(5s);
    auto [now_threads, now_descriptors] = held(served.pid());
    fmt::print(
        "{} sessions: threads {} -> {} ({:+.2f} per session), descriptors {} -> {} "
        "({:+.2f} per session)\n",
        sessions, threads, now_threads, (double(now_threads) - double(threads)) / sessions,
        descriptors, now_descriptors, (double(now_descriptors) - double(descriptors)) / sessions);
    return 0;
}
