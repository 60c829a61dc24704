#pragma once

// Wall-time figures of child processes, for the benchmarks that set korvel beside a peer tool.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/statistics.hpp"
#include "platform/process.hpp"

namespace child_timing {

// A command whose output is read (and dropped) and whose errors go to the null device.
inline platform::process::Command command(std::filesystem::path program,
                                          std::vector<std::string> arguments) {
    platform::process::Command result;
    result.program = std::move(program);
    result.arguments = std::move(arguments);
    result.output = platform::process::Stdio::Pipe;
    result.error = platform::process::Stdio::Null;
    return result;
}

// Runs a command to its end; its wall time in milliseconds, or a negative number on failure.
inline double wall_ms(const platform::process::Command& command) {
    using Clock = std::chrono::steady_clock;
    auto limit = std::chrono::seconds(60);
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return -1;
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = child->output->read(buffer, Clock::now() + limit);
        if (!got || *got == 0) break;
    }
    auto status = child->wait(Clock::now() + limit);
    if (!status || !status->success()) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `rounds` runs after one that warms the caches; negative when one failed.
inline double median_ms(const platform::process::Command& command, int rounds) {
    wall_ms(command);
    std::vector<double> walls;
    for (int i = 0; i < rounds; ++i) {
        double wall = wall_ms(command);
        if (wall < 0) return -1;
        walls.push_back(wall);
    }
    return statistics::median(std::move(walls));
}

// The largest peak resident memory in MiB of `rounds` runs of `command`, as GNU time reports it
// into `report`, each run made by `run` (false when it failed); none when one failed. The peak
// that the system keeps for a child includes its spawner's, since a child starts as a copy of it.
template <class Run>
std::optional<double> peak_mib(platform::process::Command command,
                               const std::filesystem::path& report, int rounds, Run run) {
    std::vector<std::string> arguments{"-f", "%M", "-o", report.string(), command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    command.program = "/usr/bin/time";
    command.arguments = std::move(arguments);
    double peak = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!run(command)) return std::nullopt;
        std::ifstream in(report);
        double kib = 0;
        if (!(in >> kib)) return std::nullopt;
        peak = std::max(peak, kib / 1024.0);
    }
    return peak;
}

}  // namespace child_timing
