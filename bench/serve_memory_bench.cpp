// What `korvel serve` keeps in memory of the sessions it served: 50 sessions take 100 prompts
// each, in rounds (every session's turn is answered before its next prompt), against a loopback
// fake of the Anthropic API that answers each with 4 KB of text in one piece; the server's resident
// memory before the first, after the last round and once the sessions have been idle for a while
// (their workers ended, no watch open). The korvel to measure may be given as the first argument.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench/served.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sessions = 50;
constexpr int prompts = 100;
// How long the sessions stay idle before the last figure: past the workers' idle end and the
// time the server keeps the events of an unused session.
constexpr auto idle = 20s;

// A figure of the process's status, in MiB: "VmRSS" (all it holds resident), "RssAnon" (its
// own memory, without the pages of files).
double resident(int pid, std::string_view field = "VmRSS") {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    served::Home home("korvel-serve-memory");
    if (!home.ready) {
        fmt::print(stderr, "cannot prepare the store\n");
        return 1;
    }
    std::string text;
    for (int i = 0; i < 64; ++i)
        text += fmt::format("line {:02} of a long answer, {:>40}\n", i, "and more");
    served::Api api(answers::text({text}));
    served::Served served(korvel, home, api);
    if (!served.ready()) return 1;
    auto& client = served.client();
    (void)client.Get("/sessions");
    double at_first = resident(served.pid());
    double anonymous_at_first = resident(served.pid(), "RssAnon");

    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i) {
        auto id = served.create(false);
        if (!id) return 2;
        ids.push_back(*id);
    }
    for (const auto& id : ids)
        if (!served.answered(id, 1)) return 3;
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round < prompts; ++round) {
        for (const auto& id : ids) {
            auto sent = client.Post("/sessions/" + id + "/inputs",
                                    R"({"type":"prompt","text":"once more"})", "application/json");
            if (!sent || sent->status != 202) return 4;
        }
        for (const auto& id : ids)
            if (!served.answered(id, round + 1)) return 5;
    }
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double after_work = resident(served.pid());
    std::this_thread::sleep_for(idle);
    double after_idle = resident(served.pid());
    fmt::print(
        "{} sessions x {} prompts ({:.0f} s): resident {:.1f} MiB at first, {:.1f} MiB after the "
        "last turn, {:.1f} MiB after {} s idle ({:+.1f} MiB over the start; anonymous {:.1f} MiB "
        "at first, {:.1f} MiB idle)\n",
        sessions, prompts, took, at_first, after_work, after_idle,
        std::chrono::duration_cast<std::chrono::seconds>(idle).count(), after_idle - at_first,
        anonymous_at_first, resident(served.pid(), "RssAnon"));
    return 0;
}
