// A prompt to a session of `korvel serve` after a pause, beside one to a session whose last turn
// has just ended: the time from the POST of the input to its 202, and to the end of the answered
// turn, with one stdio MCP server configured (its worker kept over the pause, or ended by a short
// linger so that the prompt starts it again) and with none (medians of 10 each; the pause is 3 s,
// longer than a worker without work used to live). The korvel to measure may be given as the
// first argument.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/served.hpp"
#include "bench/statistics.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis_since;

constexpr int samples = 10;

// The milliseconds to the input's 202 and to its answered turn.
std::optional<std::pair<double, double>> prompt(served::Served& served, const std::string& id,
                                                std::size_t replies) {
    auto start = Clock::now();
    auto input = served.client().Post("/sessions/" + id + "/inputs",
                                      R"({"type":"prompt","text":"again"})", "application/json");
    double accepted = millis_since(start);
    if (!input || input->status != 202) return std::nullopt;
    if (!served.answered(id, replies)) return std::nullopt;
    return std::pair{accepted, millis_since(start)};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    served::Home home("korvel-serve-pause");
    if (!home.ready) {
        fmt::print(stderr, "cannot prepare the store\n");
        return 1;
    }
    std::ofstream(home.root / "mcp.json")
        << nlohmann::json{{"mcpServers", {{"echo", {{"command", MCP_FAKE_SERVER}}}}}}.dump();
    served::Api api;
    // With the server's worker kept over the pause, with its worker ended by a linger shorter
    // than the pause (the next prompt starts it and its server again), and with no server.
    struct Setup {
        const char* name;
        bool with_server;
        std::vector<std::pair<std::string, std::string>> variables;
    };
    std::vector<Setup> setups{
        {"with one stdio MCP server", true, {}},
        {"with one stdio MCP server, its worker ended (a 1 s linger)",
         true,
         {{"KORVEL_SERVE_LINGER", "1"}}},
        {"with no MCP server", false, {}},
    };
    for (const auto& setup : setups) {
        std::vector<std::string> arguments;
        if (setup.with_server) arguments = {"--mcp-config", (home.root / "mcp.json").string()};
        served::Served served(korvel, home, api, arguments, setup.variables);
        auto id = served.ready() ? served.create() : std::nullopt;
        if (!id) {
            fmt::print(stderr, "cannot start a session of `korvel serve`\n");
            return 1;
        }
        std::vector<double> live_accepted, live_done, paused_accepted, paused_done;
        std::size_t replies = 1;
        for (int i = 0; i < samples; ++i) {
            auto live = prompt(served, *id, ++replies);
            std::this_thread::sleep_for(3s);
            auto paused = prompt(served, *id, ++replies);
            if (!live || !paused) {
                fmt::print(stderr, "a prompt was not answered\n");
                return 1;
            }
            live_accepted.push_back(live->first);
            live_done.push_back(live->second);
            paused_accepted.push_back(paused->first);
            paused_done.push_back(paused->second);
        }
        fmt::print(
            "{}: after a 3 s pause {:.2f} ms to the 202, {:.2f} ms to the answered turn; right "
            "after the last turn {:.2f} ms and {:.2f} ms\n",
            setup.name, median(paused_accepted), median(paused_done), median(live_accepted),
            median(live_done));
    }
    fmt::print("(medians of {} prompts each)\n", samples);
    return 0;
}
