#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace tui::testing {

using namespace std::chrono_literals;

// What `command` writes to its standard output (waiting at most ten seconds for each piece), once
// it has ended; nothing when it cannot start.
inline std::string output_of(platform::process::Command command) {
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    if (!child) return {};
    std::string out;
    char buffer[4096];
    while (auto got = child->output->read(buffer, platform::process::Clock::now() + 10s)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    (void)child->wait();
    return out;
}

// A private tmux server (its own socket) running the key-showing program in one pane.
class Tmux {
  public:
    Tmux()
        : socket_("korvel-tui-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}
    ~Tmux() { run({"kill-server"}); }

    std::string run(std::vector<std::string> arguments) {
        platform::process::Command command;
        command.program = "tmux";
        command.arguments = {"-L", socket_, "-f", "/dev/null"};
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.error = platform::process::Stdio::Null;
        return output_of(command);
    }

    // The pane's text once `line` shows in it, or what it shows after five seconds.
    std::string wait_for(const std::string& line) {
        std::string pane;
        for (int i = 0; i < 100; ++i) {
            pane = run({"capture-pane", "-p", "-J", "-S", "-"});
            if (pane.find(line) != std::string::npos) return pane;
            std::this_thread::sleep_for(50ms);
        }
        return pane;
    }

  private:
    std::string socket_;
};

}  // namespace tui::testing
