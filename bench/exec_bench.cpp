// Runs `1+1` through the exec_js tool 200 times, each in a fresh child process as the tool set
// starts it (the sandbox program beside korvel), and prints the median and the spread; for
// comparison, also the same calls with korvel itself as the child, and the evaluation inside
// this process (no child). Then the time that a script takes to build a string of 1, 4 and
// 16 MB with `+=`, one character and 64 characters at a time, and with an array's `join`; and
// three ways of appending side by side with `node` (when installed) running the same script.
#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/exec/helper.hpp"
#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/tools/javascript.hpp"
#include "platform/process.hpp"

namespace {

using statistics::millis;
using statistics::percentile;

using Clock = std::chrono::steady_clock;
constexpr int rounds = 200;

// The times of `rounds` tool calls with `helper` as the child, after ten that warm the caches;
// empty when a call fails.
std::vector<double> tool_calls(const std::filesystem::path& helper) {
    exec::Exec limits;
    limits.helper = helper;
    exec::tools::javascript::JavaScript tool(limits);
    const nlohmann::json arguments = {{"code", "1+1"}};
    std::vector<double> times;
    for (int i = 0; i < rounds + 10; ++i) {
        auto start = Clock::now();
        auto report = tool.execute(arguments);
        auto took = Clock::now() - start;
        if (!report || (*report)["result"] != 2) {
            fmt::print(stderr, "unexpected: {}\n",
                       report ? report->dump() : report.error().message());
            return {};
        }
        if (i >= 10) times.push_back(millis(took));
    }
    return times;
}

// One exec_js call under the longest timeout: its time in seconds, or none when it did not
// give `expected`.
std::optional<double> timed_call(const std::filesystem::path& helper, const std::string& code,
                                 std::uint64_t expected) {
    exec::Exec limits;
    limits.helper = helper;
    exec::tools::javascript::JavaScript tool(limits);
    auto start = Clock::now();
    auto report = tool.execute({{"code", code}, {"timeoutMs", 60000}});
    double seconds = millis(Clock::now() - start) / 1000;
    if (report && (*report)["result"] == expected) return seconds;
    if (!report || (*report)["timedOut"] != true)
        fmt::print(stderr, "unexpected: {}\n", report ? report->dump() : report.error().message());
    return std::nullopt;
}

// Builds strings of 1, 4 and 16 MB in the ways named above, each in one call; a size that runs
// out of time spares the larger ones.
void string_building(const std::filesystem::path& helper) {
    struct Way {
        const char* name;
        std::uint64_t piece;  // characters
        const char* code;     // builds a string of {0} pieces
    };
    const Way ways[] = {
        {"s += one character", 1, "let s = ''; for (let i = 0; i < {0}; i++) s += 'x'; s.length"},
        {"s += 64 characters", 64,
         "const p = 'x'.repeat(64); let s = ''; for (let i = 0; i < {0}; i++) s += p; s.length"},
        {"64-character pieces joined", 64,
         "const p = 'x'.repeat(64); const a = []; for (let i = 0; i < {0}; i++) a.push(p); "
         "a.join('').length"},
    };
    for (const auto& way : ways) {
        std::string figures;
        bool out_of_time = false;
        for (std::uint64_t megabytes : {1, 4, 16}) {
            std::uint64_t size = megabytes << 20;
            std::uint64_t pieces = size / way.piece;
            std::optional<double> seconds;
            if (!out_of_time)
                seconds = timed_call(helper, fmt::format(fmt::runtime(way.code), pieces), size);
            out_of_time = !seconds;
            figures += seconds ? fmt::format(", {} MB {:.2f} s", megabytes, *seconds)
                               : fmt::format(", {} MB over 60 s", megabytes);
        }
        fmt::print("building a string with {}{}\n", way.name, figures);
    }
}

// The seconds that `node` takes to evaluate `code` as a script, timed inside it (its start-up
// left out), or none when it is not installed or gives another value than `expected`.
std::optional<double> node_call(const std::string& code, std::uint64_t expected) {
    namespace process = platform::process;
    process::Command command;
    command.program = "node";
    command.arguments = {"-e",
                         "const vm = require('vm'); const code = process.argv[1]; "
                         "const started = process.hrtime.bigint(); "
                         "const value = vm.runInThisContext(code); "
                         "const took = Number(process.hrtime.bigint() - started) / 1e9; "
                         "process.stdout.write(took + ' ' + value);",
                         code};
    command.input = process::Stdio::Null;
    command.output = process::Stdio::Pipe;
    command.error = process::Stdio::Null;
    auto child = process::Child::spawn(command);
    if (!child) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        auto got = child->output->read(buffer);
        if (!got || *got == 0) break;
        text.append(buffer, *got);
    }
    auto status = child->wait();
    if (!status || status->code != 0) return std::nullopt;
    auto blank = text.find(' ');
    if (blank == std::string::npos || text.substr(blank + 1) != std::to_string(expected))
        return std::nullopt;
    return std::stod(text.substr(0, blank));
}

// Appending to a string in three common ways, each timed as an exec_js call (the child's start
// included) and as `node` evaluating the same script; the median of three runs of each.
void appends_beside_node(const std::filesystem::path& helper) {
    std::uint64_t template_length = 0;
    for (std::uint64_t i = 0; i < 100'000; ++i)
        template_length += fmt::format("line {}: value {}\n", i, i * 2).size();
    struct Row {
        const char* name;
        std::string code;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {"s += 1 character x 1 M",
         "let s = ''; for (let i = 0; i < 1000000; i++) s += 'x'; s.length", 1'000'000},
        {"s += 100 characters x 100 k",
         "const p = 'x'.repeat(100); let s = ''; for (let i = 0; i < 100000; i++) s += p; "
         "s.length",
         10'000'000},
        {"s += template line x 100 k",
         "let s = ''; for (let i = 0; i < 100000; i++) s += `line ${i}: value ${i * 2}\n`; "
         "s.length",
         template_length},
    };
    auto median = [](auto call) -> std::optional<double> {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            auto seconds = call();
            if (!seconds) return std::nullopt;
            times.push_back(*seconds);
        }
        return percentile(times, 0.5);
    };
    for (const auto& row : rows) {
        auto ours = median([&] { return timed_call(helper, row.code, row.expected); });
        auto node = median([&] { return node_call(row.code, row.expected); });
        std::string figures = ours ? fmt::format("{:.3f} s", *ours) : "failed";
        if (node)
            figures += fmt::format(", node {:.3f} s", *node);
        else
            figures += ", node not installed or failed";
        if (ours && node) figures += fmt::format(", ratio {:.2f} (target 3)", *ours / *node);
        fmt::print("{:<30} exec_js {}\n", row.name, figures);
    }
}

}  // namespace

int main() {
    auto sandbox = exec::sandbox_in(std::filesystem::path(KORVEL_EXECUTABLE).parent_path());
    if (sandbox.empty()) {
        fmt::print(stderr, "no {} beside {}\n", exec::sandbox_program, KORVEL_EXECUTABLE);
        return 1;
    }
    auto with_sandbox = tool_calls(sandbox);
    auto with_korvel = tool_calls(KORVEL_EXECUTABLE);
    if (with_sandbox.empty() || with_korvel.empty()) return 1;

    exec::Exec limits;
    std::vector<double> local_times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto evaluation = exec::sandbox::evaluate_here("1+1", "null", limits);
        local_times.push_back(millis(Clock::now() - start));
        if (!evaluation || evaluation->value != 2) return 1;
    }

    fmt::print(
        "exec_js `1+1` with a child process: median {:.2f} ms (target 3; p10 {:.2f}, p90 {:.2f}) "
        "over {} calls\n",
        percentile(with_sandbox, 0.5), percentile(with_sandbox, 0.1), percentile(with_sandbox, 0.9),
        rounds);
    fmt::print("the same with korvel itself as the child: median {:.2f} ms\n",
               percentile(with_korvel, 0.5));
    fmt::print("the same evaluation in this process: median {:.2f} ms\n",
               percentile(local_times, 0.5));
    string_building(sandbox);
    appends_beside_node(sandbox);
    return 0;
}
