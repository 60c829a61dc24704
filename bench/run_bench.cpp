// Runs `korvel run "hi"` 10 times against a loopback fake of the Anthropic API that streams the
// answer in 8 pieces, and `korvel --version` 10 times, each as a whole process, and prints the
// median wall and CPU time and the peak resident memory.
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string sse(const std::string& type, const nlohmann::json& data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data.dump());
}

// An answer of eight text pieces.
std::string answer() {
    std::string body =
        sse("message_start", {{"type", "message_start"},
                              {"message",
                               {{"id", "msg_1"},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"model", "claude-bench"},
                                {"content", nlohmann::json::array()},
                                {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
    body += sse("content_block_start", {{"type", "content_block_start"},
                                        {"index", 0},
                                        {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const char* piece : {"Hel", "lo", ", ", "how ", "can ", "I ", "help", "?"}) {
        body += sse("content_block_delta", {{"type", "content_block_delta"},
                                            {"index", 0},
                                            {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    }
    body += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    body += sse("message_delta", {{"type", "message_delta"},
                                  {"delta", {{"stop_reason", "end_turn"}}},
                                  {"usage", {{"output_tokens", 8}}}});
    return body + sse("message_stop", {{"type", "message_stop"}});
}

struct Sample {
    double wall_ms;
    double cpu_ms;
    double system_ms;
};

double cpu_ms(const platform::process::ChildrenUsage& usage) {
    return std::chrono::duration<double, std::milli>(usage.user + usage.system).count();
}

// One whole process of korvel; false when it failed.
bool measure(const platform::process::Command& command, Sample& sample) {
    auto before = platform::process::children_usage();
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return false;
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = child->output->read(buffer, Clock::now() + 30s);
        if (!got || *got == 0) break;
    }
    auto status = child->wait(Clock::now() + 30s);
    sample.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto after = platform::process::children_usage();
    sample.cpu_ms = cpu_ms(after) - cpu_ms(before);
    sample.system_ms =
        std::chrono::duration<double, std::milli>(after.system - before.system).count();
    return status && status->success();
}

struct Figures {
    double wall_ms, cpu_ms, system_ms, peak_mib;
};

// The largest peak resident memory of `rounds` runs, as GNU time reports it: the peak that the
// system keeps for a child includes its spawner's, since a child starts as a copy of it.
std::optional<double> peak_mib(platform::process::Command command, const fs::path& report,
                               int rounds) {
    std::vector<std::string> arguments{"-f", "%M", "-o", report.string(), command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    command.program = "/usr/bin/time";
    command.arguments = std::move(arguments);
    double peak = 0;
    Sample sample{};
    for (int i = 0; i < rounds; ++i) {
        if (!measure(command, sample)) return std::nullopt;
        std::ifstream in(report);
        double kib = 0;
        if (!(in >> kib)) return std::nullopt;
        peak = std::max(peak, kib / 1024.0);
    }
    return peak;
}

std::optional<Figures> series(const platform::process::Command& command, const fs::path& report,
                              int rounds) {
    std::vector<double> walls, cpus, systems;
    Sample sample{};
    if (!measure(command, sample)) return std::nullopt;  // warms the caches
    for (int i = 0; i < rounds; ++i) {
        if (!measure(command, sample)) return std::nullopt;
        walls.push_back(sample.wall_ms);
        cpus.push_back(sample.cpu_ms);
        systems.push_back(sample.system_ms);
    }
    auto peak = peak_mib(command, report, rounds);
    if (!peak) return std::nullopt;
    return Figures{median(walls), median(cpus), median(systems), *peak};
}

}  // namespace

// Starts the korvel built beside it, or the one given as its argument (to set two builds side by
// side on the same machine).
int main(int argc, char** argv) {
    std::string korvel = argc > 1 ? argv[1] : KORVEL_EXECUTABLE;
    // The times grow with the load of a shared machine.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    fmt::print("load average: {}\n", load);
    fs::path root =
        fs::temp_directory_path() / ("korvel-run-bench-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"config", "data", "home", "work"})
        fs::create_directories(root / folder);

    {
        auto store = local::Local::open(root / "data" / "korvel" / "korvel.db");
        if (!store || !store->save_credential("anthropic", std::nullopt, "api-key",
                                              core::provider::Credential::ApiToken{"sk-bench"})) {
            fmt::print(stderr, "cannot save the credential\n");
            return 1;
        }
    }

    httplib::Server server;
    const std::string streamed = answer();
    server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"data":[{"id":"claude-bench","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})",
            "application/json");
    });
    server.Get(R"(/v1/models/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":"claude-bench","max_tokens":8192})", "application/json");
    });
    server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(streamed, "text/event-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);

    platform::process::Command run{korvel, {"run", "hi"}};
    run.environment = {{"XDG_CONFIG_HOME", (root / "config").string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_CACHE_HOME", (root / "cache").string()},
                       {"HOME", (root / "home").string()},
                       {"ANTHROPIC_BASE_URL", fmt::format("http://127.0.0.1:{}", port)},
                       {"no_proxy", "127.0.0.1"}};
    run.directory = root / "work";
    run.input = platform::process::Stdio::Null;
    run.output = platform::process::Stdio::Pipe;
    run.error = platform::process::Stdio::Null;
    platform::process::Command version = run;
    version.arguments = {"--version"};

    constexpr int rounds = 10;
    auto report = root / "peak.txt";
    auto shown = series(version, report, rounds);
    auto answered = series(run, report, rounds);
    server.stop();
    listener.join();
    fs::remove_all(root);
    if (!shown || !answered) {
        fmt::print(stderr, "korvel failed\n");
        return 1;
    }
    // Each figure beside its target: wall and CPU time in ms, peak memory in MiB.
    auto print = [&](std::string_view name, const Figures& figures, double time_target,
                     double cpu_target, double memory_target) {
        fmt::print(
            "{}: median {:.2f} ms wall (target {:.0f}), {:.2f} ms CPU (target {:.0f}; {:.2f} ms "
            "of it in the kernel); peak RSS {:.1f} MiB (target {:.0f})\n",
            name, figures.wall_ms, time_target, figures.cpu_ms, cpu_target, figures.system_ms,
            figures.peak_mib, memory_target);
    };
    print("korvel --version", *shown, 5, 5, 8);
    print("korvel run \"hi\" (answer in 8 streamed pieces)", *answered, 25, 25, 16);
    fmt::print(
        "(medians of {} runs each after one warm-up run; the peak is the largest of {} more "
        "runs)\n",
        rounds, rounds);
}
