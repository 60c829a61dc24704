#pragma once

// A Node.js program of the MCP test peers, run with its output collected, and a free loopback
// port to give it.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/tcp.hpp"

namespace mcp::tests {

inline std::uint16_t free_port() {
    return platform::tcp::Listener::loopback().value().port();
}

class NodeProgram {
  public:
    NodeProgram(std::vector<std::string> arguments,
                std::vector<std::pair<std::string, std::optional<std::string>>> environment) {
        platform::process::Command command{"node", std::move(arguments), std::move(environment)};
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Pipe;
        command.error = platform::process::Stdio::Merged;
        child_.emplace(platform::process::Child::spawn(command).value());
        reader_ = std::thread([this] {
            std::array<char, 4096> buffer;
            for (;;) {
                auto n = child_->output->read(buffer);
                if (!n || *n == 0) return;
                std::lock_guard lock(mutex_);
                output_.append(buffer.data(), *n);
            }
        });
    }
    NodeProgram(const NodeProgram&) = delete;
    NodeProgram& operator=(const NodeProgram&) = delete;
    ~NodeProgram() {
        child_->terminate();
        (void)child_->wait(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        child_->kill();
        reader_.join();
    }

    // Whether the output shows the text within the time.
    bool shows(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (output_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

  private:
    std::optional<platform::process::Child> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

}  // namespace mcp::tests
