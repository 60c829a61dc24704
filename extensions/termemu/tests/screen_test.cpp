#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "extensions/termemu/emulator.hpp"
#include "extensions/termemu/tests/emulator_fixture.hpp"

namespace termemu::emulator {
namespace {

using testing::exited;
using testing::open;
using testing::shows;

// What tmux, an independent terminal, shows after `script` at 80×24, one line per row.
std::string tmux_screen(const std::string& script) {
    auto dir = std::filesystem::temp_directory_path() /
               fmt::format("korvel-termemu-tmux-{}", std::random_device{}());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "script") << script;
    auto server = fmt::format("korvel-termemu-{}", std::random_device{}());
    auto command = fmt::format(
        "cd {0} && tmux -L {1} -f /dev/null new-session -d -x 80 -y 24 "
        "'bash script; tmux -L {1} wait -S done; sleep 30' && tmux -L {1} wait done && "
        "tmux -L {1} capture-pane -p > screen; tmux -L {1} kill-server",
        dir.string(), server);
    auto driver = open(command);
    EXPECT_TRUE(exited(*driver));
    std::stringstream screen;
    screen << std::ifstream(dir / "screen").rdbuf();
    std::filesystem::remove_all(dir);
    return screen.str();
}

// What our emulator shows once `script` has drawn and its output has been quiet for a while.
std::string our_screen(const std::string& script) {
    auto dir = std::filesystem::temp_directory_path() /
               fmt::format("korvel-termemu-ours-{}", std::random_device{}());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "script") << script;
    auto ours = open(fmt::format("cd {} && bash script; exec sleep 30", dir.string()));
    EXPECT_TRUE(ours);
    if (!ours) return {};
    std::atomic<bool> interrupt = false;
    EXPECT_TRUE(testing::until(*ours, [](State& s) { return s.output_at > Clock::time_point{}; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ours->settle(Clock::now(), std::chrono::milliseconds(300),
                             Clock::now() + std::chrono::seconds(5), interrupt));
    std::string text;
    {
        auto guard = ours->lock();
        text = ours->state().parser->text() + "\n";
    }
    std::filesystem::remove_all(dir);
    return text;
}

// tmux leaves out the blank rows below the last written one; so do we here.
std::string without_blank_end(std::string text) {
    while (text.ends_with("\n\n"))
        text.pop_back();
    return text;
}

TEST(Screen, MatchesTmuxAfterScrollingEditingAndWideCharacters) {
    std::string script =
        "seq 1 30\n"
        R"(printf '\e[5;10Hhello\e[2;1H\e[2Kworld\e[3;20r\e[20;1H\n\n\n\e[r')"
        "\n"
        R"(printf '\e[10;1Habcdefghij\e[10;3H\e[3P\e[2@X\e[12;1H宽字符 end\e[1;75Habcdefghijklmnop')"
        "\n"
        R"(printf '\e[15;1H\e[1Mx\e[16;1H\e[2Ly\e[8;1H\e[K\e[23;40H\e[1K')"
        "\n";
    auto expected = tmux_screen(script);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(without_blank_end(our_screen(script)), without_blank_end(expected));
}

TEST(Screen, MatchesTmuxUnderACursesProgram) {
    // draws on the alternate screen and leaves without restoring it
    std::string script = R"(exec python3 -c '
import curses, os, sys
screen = curses.initscr()
curses.start_color()
curses.init_pair(1, curses.COLOR_RED, curses.COLOR_BLUE)
screen.box()
screen.addstr(2, 4, "korvel curses", curses.color_pair(1) | curses.A_BOLD)
screen.addstr(20, 60, "bottom right")
win = curses.newwin(5, 20, 8, 10)
win.box()
win.addstr(2, 2, "inner window")
screen.refresh()
win.refresh()
screen.move(12, 3)
screen.refresh()
sys.stdout.flush()
os._exit(0)
'
)";
    auto expected = tmux_screen(script);
    ASSERT_NE(expected.find("inner window"), std::string::npos) << expected;
    EXPECT_EQ(without_blank_end(our_screen(script)), without_blank_end(expected));
}

TEST(Screen, KeepsCombiningMarksWideCharactersAndEmojiAsTmuxDoes) {
    std::string script =
        R"(printf 'e\xcc\x81 cafe\xcc\x81 a\xcc\x81\xcc\x82\xcc\x83 \xe5\xae\xbd\xe5\xad\x97 \xf0\x9f\x98\x80x\n')"
        "\n"
        R"(printf '\xe0\xa4\xa8\xe0\xa4\xbf \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd end\n')"
        "\n";
    auto expected = tmux_screen(script);
    ASSERT_NE(expected.find("cafe\u0301"), std::string::npos) << expected;
    EXPECT_EQ(without_blank_end(our_screen(script)), without_blank_end(expected));
}

}  // namespace
}  // namespace termemu::emulator
