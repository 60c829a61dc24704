#pragma once

// Wall-time figures of child processes, for the benchmarks that set korvel beside a peer tool.

#include <array>
#include <chrono>
#include <filesystem>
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

}  // namespace child_timing
