// Runs `1+1` through the exec_js tool 200 times, each in a fresh child process of the korvel
// executable as the tool set starts it, and prints the median and the spread; for comparison,
// also the median of the same evaluation inside this process (no child).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/tools/javascript.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
    constexpr int rounds = 200;
    exec::Exec limits;
    limits.helper = KORVEL_EXECUTABLE;
    exec::tools::javascript::JavaScript tool(limits);
    const nlohmann::json arguments = {{"code", "1+1"}};

    std::vector<double> tool_times;
    for (int i = 0; i < rounds + 10; ++i) {
        auto start = Clock::now();
        auto report = tool.execute(arguments);
        auto took = Clock::now() - start;
        if (!report || (*report)["result"] != 2) {
            fmt::print(stderr, "unexpected: {}\n",
                       report ? report->dump() : report.error().message());
            return 1;
        }
        if (i >= 10) tool_times.push_back(millis(took));  // the first ones warm the caches
    }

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
        percentile(tool_times, 0.5), percentile(tool_times, 0.1), percentile(tool_times, 0.9),
        rounds);
    fmt::print("the same evaluation in this process: median {:.2f} ms\n",
               percentile(local_times, 0.5));
    return 0;
}
