#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"

// Finding the processes a test started by a marker in their command line: a `sleep` whose
// duration no other process uses.
namespace platform::tests {

// A duration for `sleep` that no other test run uses: "86xxxx.<tag>".
inline std::string sleep_marker(int tag) {
    static const unsigned run = std::random_device{}() % 10000;
    return fmt::format("86{:04}.{}", run, tag);
}

// The processes, zombies aside, one of whose arguments is `marker`.
inline std::vector<int> marked(const std::string& marker) {
    std::vector<int> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        auto name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read through the stream, which takes a process that ends meanwhile (ESRCH) as the end
        // of its file; the buffer's own reader would throw.
        std::ifstream in(entry->path() / "cmdline");
        for (std::string argument; std::getline(in, argument, '\0');)
            if (argument == marker) found.push_back(std::stoi(name));
    }
    return found;
}

// Ends what a failed case left, so that it does not outlive the test.
inline void kill_marked(const std::string& marker) {
    auto pids = marked(marker);
    if (pids.empty()) return;
    process::Command command{"kill", {"-9"}};
    for (int pid : pids)
        command.arguments.push_back(std::to_string(pid));
    if (auto child = process::Child::spawn(command)) (void)child->wait();
}

}  // namespace platform::tests
