#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace tui::event {
namespace {

using namespace std::chrono_literals;

// A private tmux server (its own socket) running the key-showing program in one pane.
class Tmux {
  public:
    Tmux()
        : socket_("korvel-keys-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}
    ~Tmux() { run({"kill-server"}); }

    std::string run(std::vector<std::string> arguments) {
        platform::process::Command command;
        command.program = "tmux";
        command.arguments = {"-L", socket_, "-f", "/dev/null"};
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Pipe;
        command.error = platform::process::Stdio::Null;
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

TEST(TmuxTest, KeysTypedInTmuxDecodeAsTheyWereMeant) {
    Tmux tmux;
    tmux.run({"start-server", ";", "set", "-s", "extended-keys", "on", ";", "new-session", "-d",
              "-x", "100", "-y", "40", KORVEL_TUI_KEYS});
    ASSERT_THAT(tmux.wait_for("ready"), ::testing::HasSubstr("ready"));
    tmux.run({"send-keys", "Enter"});
    tmux.run({"send-keys", "S-Enter"});
    tmux.run({"send-keys", "C-j"});
    tmux.run({"send-keys", "C-t"});
    tmux.run({"send-keys", "M-a"});
    tmux.run({"send-keys", "Up"});
    tmux.run({"send-keys", "C-Left"});
    tmux.run({"send-keys", "Escape"});
    std::this_thread::sleep_for(300ms);  // a lone Esc needs its timeout before the next key
    tmux.run({"set-buffer", "-b", "keys", "line1\nline2"});
    tmux.run({"paste-buffer", "-p", "-b", "keys"});
    tmux.run({"send-keys", "é"});
    auto pane = tmux.wait_for("key é");
    std::vector<std::string> expected = {
        "ready",      "key Enter",           "key shift+Enter", "key ctrl+j",
        "key ctrl+t", "key alt+a",           "key Up",          "key ctrl+Left",
        "key Esc",    "paste line1\\rline2", "key é",
    };
    std::string joined;
    for (const auto& line : expected)
        joined += line + "\n";
    EXPECT_THAT(pane, ::testing::HasSubstr(joined));
    tmux.run({"send-keys", "C-d"});
}

}  // namespace
}  // namespace tui::event
