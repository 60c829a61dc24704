/*
 * Types keys into a real tmux server and compares the lines that the program in its pane prints
 * for them. The test waits for "ready" first, as keys sent earlier could arrive before the program
 * reads them.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui/tests/tmux.hpp"

namespace tui::event {
namespace {

using namespace std::chrono_literals;
using tui::testing::Tmux;

TEST(TmuxTest, KeysTypedInTmuxDecodeAsTheyWereMeant) {
    Tmux tmux;
    // Each ";" argument separates tmux commands, so the option is set before the session starts.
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
    // With `-p` tmux adds paste brackets if the program asked for them; it sends line feeds as
    // carriage returns, hence "\\r" below.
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
    // One joined string also checks the order and that no other line comes between.
    EXPECT_THAT(pane, ::testing::HasSubstr(joined));
    tmux.run({"send-keys", "C-d"});
}

}  // namespace
}  // namespace tui::event
