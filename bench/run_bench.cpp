// Runs `korvel --version`, `korvel run "hi"` against a loopback fake of the Anthropic API that
// streams the answer in 8 pieces, and `korvel run`s of 10, 50 and 200 steps that each read a
// file with `fs_read`, 10 times each as a whole process, and prints the median wall and CPU time,
// the peak resident memory and, for the runs, the fake server's own time (from reading a request's
// headers to the end of its answer). With KORVEL_BENCH_WRAP set (a command and its arguments, split
// at spaces, such as "strace -f -tt -T -o /tmp/trace") each command runs once under it instead, to
// be profiled in the benchmark's own set-up.
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One server-sent event. `dump()` without an indent writes the JSON on a single line, and the
// blank line after it ends the event. A raw newline inside the data would break the `data:` field.
std::string sse(const std::string& type, const nlohmann::json& data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data.dump());
}

// An answer of eight text pieces.
std::string answer() {
    // `content` has to be `json::array()`, because an empty pair of braces in an initializer list
    // would become null instead of `[]`.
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
    // Each piece becomes a delta event of its own for the same block, index 0. All eight still go
    // out in one response body.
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

// A step of the tool loop: a call of `fs_read` on a.txt.
std::string tool_call(int step) {
    // The step number goes into the message id and the call id, so that no two calls of one
    // conversation share an id: step 3 gives `msg_3` and `toolu_3`.
    std::string body =
        sse("message_start", {{"type", "message_start"},
                              {"message",
                               {{"id", fmt::format("msg_{}", step)},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"model", "claude-bench"},
                                {"content", nlohmann::json::array()},
                                {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
    // The block opens with an empty `input` object; the call's arguments follow in the delta.
    body += sse("content_block_start", {{"type", "content_block_start"},
                                        {"index", 0},
                                        {"content_block",
                                         {{"type", "tool_use"},
                                          {"id", fmt::format("toolu_{}", step)},
                                          {"name", "fs_read"},
                                          {"input", nlohmann::json::object()}}}});
    // `partial_json` is a string that holds JSON text, not a nested object, so `dump()` escapes
    // its quotes. The whole argument comes in one delta.
    body += sse(
        "content_block_delta",
        {{"type", "content_block_delta"},
         {"index", 0},
         {"delta", {{"type", "input_json_delta"}, {"partial_json", R"({"paths":["a.txt"]})"}}}});
    body += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    // The stop reason `tool_use` tells the client to run the call and send its result in a new
    // request; `answer` ends with `end_turn` instead.
    body += sse("message_delta", {{"type", "message_delta"},
                                  {"delta", {{"stop_reason", "tool_use"}}},
                                  {"usage", {{"output_tokens", 8}}}});
    return body + sse("message_stop", {{"type", "message_stop"}});
}

// The steps the loop's conversation has taken: the tool results its request carries.
int steps_taken(const std::string& request) {
    // Counts the quoted key as plain text, without parsing the body. A tool call names its own id
    // under `id`, so only the results that refer back to a call match. The search resumes one
    // character on, or it would find the same place for ever.
    int count = 0;
    for (auto at = request.find("\"tool_use_id\""); at != std::string::npos;
         at = request.find("\"tool_use_id\"", at + 1))
        ++count;
    return count;
}

// The steps a loop's prompt asks for: "read a.txt N times".
int steps_asked(const std::string& request) {
    // The 11 is the length of "read a.txt ", so `atoi` starts at the number and stops at the space
    // after it: "read a.txt 50 times" gives 50. A prompt without the phrase, such as "hi", gives
    // 0.
    auto at = request.find("read a.txt ");
    return at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 11);
}

// Ascending order matters: the last line of the report compares the per-step cost at `back()` with
// that at `front()`. The results are matched to these entries by index.
constexpr std::array loop_steps{10, 50, 200};

// The fake server's own time, summed over the requests answered.
std::atomic<std::int64_t> server_nanoseconds{0};
// One per server thread, so that requests handled at the same time on different threads don't
// overwrite each other's start. The pre-routing handler sets it and the logger reads it on the
// same thread.
thread_local Clock::time_point request_began;

// The figures of one run, in milliseconds. `system_ms` is the kernel's part of `cpu_ms`, not an
// addition to it.
struct Sample {
    double wall_ms;
    double cpu_ms;
    double system_ms;
    double server_ms;
};

// User and kernel time together.
double cpu_ms(const platform::process::ChildrenUsage& usage) {
    return std::chrono::duration<double, std::milli>(usage.user + usage.system).count();
}

// One whole process of korvel; false when it failed.
bool measure(const platform::process::Command& command, Sample& sample) {
    // Both totals are running sums, of the children's usage and of the server's time, so a run's
    // share is the difference of two readings. That holds only while runs follow one another; two
    // at once would be charged with each other's time.
    auto before = platform::process::children_usage();
    auto served = server_nanoseconds.load();
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return false;
    std::array<char, 4096> buffer{};
    while (true) {
        // Reads the output to its end, so that the child can't block on a full pipe. The limit of
        // 30 s starts afresh with each read. An error and the end of the output both leave the
        // loop, and the exit status decides the result.
        auto got = child->output->read(buffer, Clock::now() + 30s);
        if (!got || *got == 0) break;
    }
    auto status = child->wait(Clock::now() + 30s);
    // Wall time runs from just before the spawn until the wait returns, so it includes starting
    // the process and its exit.
    sample.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Read after the wait, so that the finished child's time is in the total.
    auto after = platform::process::children_usage();
    sample.cpu_ms = cpu_ms(after) - cpu_ms(before);
    sample.system_ms =
        std::chrono::duration<double, std::milli>(after.system - before.system).count();
    // Nanoseconds to milliseconds: 2,500,000 become 2.5.
    sample.server_ms = static_cast<double>(server_nanoseconds.load() - served) / 1e6;
    return status && status->success();
}

struct Figures {
    double wall_ms, cpu_ms, system_ms, server_ms, peak_mib;
};

// Runs the command once to warm up, then `rounds` times for the times and again for the peak
// memory. A single failed run gives up the whole series, so a median never rests on fewer samples
// than the report states.
std::optional<Figures> series(const platform::process::Command& command, const fs::path& report,
                              int rounds) {
    std::vector<double> walls, cpus, systems, servers;
    Sample sample{};
    if (!measure(command, sample)) return std::nullopt;  // warms the caches
    for (int i = 0; i < rounds; ++i) {
        if (!measure(command, sample)) return std::nullopt;
        walls.push_back(sample.wall_ms);
        cpus.push_back(sample.cpu_ms);
        systems.push_back(sample.system_ms);
        servers.push_back(sample.server_ms);
    }
    // Memory is measured in runs of its own. Their samples are dropped, so whatever that
    // measurement costs stays out of the medians.
    auto peak = child_timing::peak_mib(command, report, rounds, [](const auto& run) {
        Sample sample{};
        return measure(run, sample);
    });
    if (!peak) return std::nullopt;
    // Each median is taken on its own, so the four times may come from different runs and need not
    // add up.
    return Figures{median(walls), median(cpus), median(systems), median(servers), *peak};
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
    // The random number keeps benchmarks that run at the same time out of each other's folders.
    fs::path root =
        fs::temp_directory_path() / ("korvel-run-bench-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"config", "data", "home", "work"})
        fs::create_directories(root / folder);
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // a child reads it.
    std::ofstream(root / "work" / "a.txt") << "one\ntwo\nthree\n";

    {
        // The path lies below the folder that the children get as `XDG_DATA_HOME`. The block ends
        // the store's life before the first child starts.
        auto store = local::Local::open(root / "data" / "korvel" / "korvel.db");
        if (!store || !store->save_credential("anthropic", std::nullopt, "api-key",
                                              core::provider::Credential::ApiToken{"sk-bench"})) {
            fmt::print(stderr, "cannot save the credential\n");
            return 1;
        }
    }

    httplib::Server server;
    // Built once, so that building it doesn't count as the server's time. The handler refers to it
    // from the server's threads, so it has to outlive the listener.
    const std::string streamed = answer();
    server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"data":[{"id":"claude-bench","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})",
            "application/json");
    });
    server.Get(R"(/v1/models/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":"claude-bench","max_tokens":8192})", "application/json");
    });
    // The server keeps no state per conversation: the request itself tells how far the loop has
    // come. With 10 steps asked, 0 to 9 results bring calls 1 to 10, and the request with 10
    // results gets the text answer, which makes 11 requests. For "hi" both numbers are 0 and the
    // text comes at once.
    server.Post("/v1/messages", [&](const httplib::Request& request, httplib::Response& response) {
        int asked = steps_asked(request.body);
        int taken = asked > 0 ? steps_taken(request.body) : 0;
        response.set_content(taken < asked ? tool_call(taken + 1) : streamed, "text/event-stream");
    });
    // `Unhandled` lets the request go on to its route; the handler only notes the time.
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        request_began = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Atomic addition, since several server threads may finish requests at once while `measure`
    // reads the sum.
    server.set_logger([](const httplib::Request&, const httplib::Response&) {
        server_nanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - request_began)
                .count();
    });
    // The system picks a free port. Binding before the thread starts makes the number known for
    // the children's base URL.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);

    platform::process::Command run{korvel, {"run", "hi"}};
    // Sends korvel's files below `root` and its requests to the loopback server, past any proxy.
    run.environment = {{"XDG_CONFIG_HOME", (root / "config").string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_CACHE_HOME", (root / "cache").string()},
                       {"HOME", (root / "home").string()},
                       {"ANTHROPIC_BASE_URL", fmt::format("http://127.0.0.1:{}", port)},
                       {"no_proxy", "127.0.0.1"}};
    run.directory = root / "work";
    run.input = platform::process::Stdio::Null;
    // `measure` reads the child's output, so it has to be a pipe.
    run.output = platform::process::Stdio::Pipe;
    run.error = platform::process::Stdio::Null;
    // Copied only now, so that it takes over the environment, folder and streams set above; the
    // loops copy `run` for the same reason.
    platform::process::Command version = run;
    version.arguments = {"--version"};
    std::vector<platform::process::Command> loops;
    for (int steps : loop_steps) {
        loops.push_back(run);
        loops.back().arguments = {"run", fmt::format("read a.txt {} times", steps)};
    }

    if (const char* wrap = std::getenv("KORVEL_BENCH_WRAP")) {
        int failed = 0;
        std::vector<platform::process::Command> commands{version, run};
        commands.insert(commands.end(), loops.begin(), loops.end());
        // A copy, because the body rewrites the program and its arguments.
        for (auto command : commands) {
            std::vector<std::string> words;
            // Cuts one word per pass. An `end` of 0 means a leading or doubled space, which is
            // dropped without adding an empty word. Without a further space the rest is the last
            // word, and removing all of it ends the loop.
            for (std::string_view rest = wrap; !rest.empty();) {
                auto end = rest.find(' ');
                if (end != 0) words.emplace_back(rest.substr(0, end));
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            }
            // A wrapper that is empty or only spaces runs nothing, and the benchmark ends with 0.
            if (words.empty()) break;
            words.push_back(command.program);
            words.insert(words.end(), command.arguments.begin(), command.arguments.end());
            // The wrapper's first word becomes the program, and korvel with its own arguments
            // follows the wrapper's: "strace -f" gives `strace -f korvel run hi`.
            command.program = words.front();
            command.arguments.assign(words.begin() + 1, words.end());
            Sample sample{};
            if (!measure(command, sample)) ++failed;
            // The last argument serves as the label: `--version`, `hi` or the loop's prompt.
            fmt::print("{}: {:.2f} ms wall under the wrapper\n", command.arguments.back(),
                       sample.wall_ms);
        }
        // `stop` makes `listen_after_bind` return, which `join` waits for. Leaving `main` with the
        // thread still joinable would terminate the process.
        server.stop();
        listener.join();
        fs::remove_all(root);
        return failed == 0 ? 0 : 1;
    }

    constexpr int rounds = 10;
    auto report = root / "peak.txt";
    auto shown = series(version, report, rounds);
    auto answered = series(run, report, rounds);
    std::vector<std::optional<Figures>> looped;
    for (const auto& loop : loops)
        looped.push_back(series(loop, report, rounds));
    // The clean-up comes before the check of the results, so a failed series leaves no thread or
    // folder behind either.
    server.stop();
    listener.join();
    fs::remove_all(root);
    if (!shown || !answered ||
        std::ranges::any_of(looped, [](const auto& figures) { return !figures; })) {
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
    print("korvel --version", *shown, 5, 5, 6);
    print("korvel run \"hi\" (answer in 8 streamed pieces)", *answered, 25, 25, 14);
    fmt::print("  the fake server's own time in it: {:.2f} ms\n", answered->server_ms);
    for (std::size_t i = 0; i < loop_steps.size(); ++i) {
        const auto& figures = *looped[i];
        // The wall time beyond CPU and server time is what korvel spent waiting for something
        // else. It goes below 0 when the two overlap: 100 ms wall with 60 ms CPU and 45 ms server
        // gives -5.
        fmt::print(
            "korvel run of {} fs_read steps: median {:.2f} ms wall, {:.2f} ms CPU ({:.2f} ms of it "
            "in the kernel), the fake server's own time {:.2f} ms; wall beyond CPU and server "
            "{:.2f} ms (target at most 0); peak RSS {:.1f} MiB\n",
            loop_steps[i], figures.wall_ms, figures.cpu_ms, figures.system_ms, figures.server_ms,
            figures.wall_ms - figures.cpu_ms - figures.server_ms, figures.peak_mib);
        // What a step costs korvel beyond the one-shot's start and end.
        fmt::print("  per step: {:.2f} ms CPU, {:.2f} ms wall less the server's time\n",
                   (figures.cpu_ms - answered->cpu_ms) / loop_steps[i],
                   (figures.wall_ms - figures.server_ms - answered->wall_ms) / loop_steps[i]);
    }
    // Shows whether a step gets dearer as the conversation grows. With 20 ms CPU for the one-shot,
    // 40 ms for 10 steps and 620 ms for 200, the steps cost 2 ms and 3 ms, a ratio of 1.5; a
    // constant cost would give 1.
    fmt::print("per-step CPU at {} steps over that at {}: {:.2f} (target at most 1.5)\n",
               loop_steps.back(), loop_steps.front(),
               ((looped.back()->cpu_ms - answered->cpu_ms) / loop_steps.back()) /
                   ((looped.front()->cpu_ms - answered->cpu_ms) / loop_steps.front()));
    fmt::print(
        "(medians of {} runs each after one warm-up run; the peak is the largest of {} more "
        "runs)\n",
        rounds, rounds);
}
