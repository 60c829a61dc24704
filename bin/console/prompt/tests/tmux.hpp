#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "tui/tests/tmux.hpp"

namespace tmux {

using namespace std::chrono_literals;

// A private tmux server running a command in one 80×30 pane; with `capture`, its standard
// output goes to a file that `result` reads.
class Tmux {
  public:
    explicit Tmux(const std::vector<std::string>& command, bool capture = true)
        : socket_("korvel-prompt-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())),
          result_(std::filesystem::temp_directory_path() / (socket_ + ".out")) {
        std::string line;
        for (const auto& word : command)
            line += (line.empty() ? "" : " ") + quoted(word);
        if (capture) line += " > " + quoted(result_.string());
        line += "; sleep 60";
        run({"new-session", "-d", "-x", "80", "-y", "30", "sh", "-c", line});
    }
    ~Tmux() {
        run({"kill-server"});
        std::filesystem::remove(result_);
    }

    std::string run(std::vector<std::string> arguments) {
        platform::process::Command command;
        command.program = "tmux";
        command.arguments = {"-L", socket_, "-f", "/dev/null"};
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.environment = {{"NO_COLOR", std::nullopt}, {"TMUX", std::nullopt}};
        command.error = platform::process::Stdio::Null;
        return tui::testing::output_of(command);
    }

    void keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), "send-keys");
        run(keys);
    }
    void paste(const std::string& text) {
        run({"set-buffer", "-b", "p", text});
        run({"paste-buffer", "-p", "-b", "p"});
    }

    std::string pane() { return run({"capture-pane", "-p"}); }

    // The pane once it shows `text`, or what it shows after five seconds.
    std::string wait_for(const std::string& text) {
        std::string shown;
        for (int i = 0; i < 100; ++i) {
            shown = pane();
            if (shown.find(text) != std::string::npos) return shown;
            std::this_thread::sleep_for(50ms);
        }
        return shown;
    }

    // What the program printed, once it has printed a line.
    std::string result() {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(result_);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find('\n') != std::string::npos) return text.str();
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

  private:
    // The word for sh, in single quotes.
    static std::string quoted(const std::string& word) {
        std::string out = "'";
        for (char c : word)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    std::string socket_;
    std::filesystem::path result_;
};

}  // namespace tmux
