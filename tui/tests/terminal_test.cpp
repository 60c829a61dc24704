/*
 * Checks byte-producing functions against literal strings, and runs code that needs a console in a
 * child process on a pseudo-terminal while the test plays the terminal. The child prints words in
 * angle brackets as markers, and the test reads up to one before it types, sends a signal or asks
 * `stty`, so that each step meets a known state. Reading consumes output, hence a later `drain`
 * gives only what came after the last marker read. The input tests also measure time, because a
 * pause decides what some bytes mean.
 */
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "platform/terminal.hpp"
#include "platform/tests/pty_child.hpp"
#include "tui/src/event/decoder.hpp"
#include "tui/src/event/input.hpp"
#include "tui/src/terminal/ansi.hpp"
#include "tui/src/terminal/clipboard.hpp"
#include "tui/src/terminal/mode.hpp"
#include "tui/src/terminal/size.hpp"

namespace tui::terminal {
namespace {

using namespace std::chrono_literals;
using platform::tests::PtyChild;
using ::testing::HasSubstr;

// Flushes at once: a marker left in the stdio buffer would keep the test waiting, and would be
// lost when the child dies by a signal.
void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Blocks until the test sends a byte (raw mode: one byte is enough).
void await_go() {
    std::getchar();
}

// Resumes one byte after each match, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(std::string_view text, std::string_view part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Terminals read a movement of 0 as 1, so `up(0)` and `down(0)` must write nothing. A column of 0
// may pass, as it lands on the first column.
TEST(AnsiTest, CursorMovement) {
    EXPECT_EQ(ansi::up(0), "");
    EXPECT_EQ(ansi::down(0), "");
    EXPECT_EQ(ansi::up(3), "\033[3A");
    EXPECT_EQ(ansi::down(65535), "\033[65535B");
    EXPECT_EQ(ansi::column(0), "\033[0G");
    EXPECT_EQ(ansi::column(12), "\033[12G");
}

// Three bytes make exactly four base64 letters, so no padding is expected. Empty text still gives
// a complete sequence.
TEST(ClipboardTest, CopyIsOsc52WithBase64) {
    EXPECT_EQ(clipboard::copy("abc"), "\033]52;c;YWJj\x07");
    EXPECT_EQ(clipboard::copy(""), "\033]52;c;\x07");
}

// The guards in the interface's order: raw mode, crash restore, input modes.
struct Guards {
    // Members are destroyed in reverse order: the input modes first, raw mode last.
    mode::RawMode raw;
    mode::PanicHook hook;
    mode::InputModes input;
};

// The hook is built from the raw mode guard, so that one must exist first. A step that fails
// aborts the child, and the marker the test waits for never comes.
Guards enable() {
    auto raw = mode::RawMode::enable();
    if (!raw) std::abort();
    auto hook = mode::PanicHook::install(*raw);
    auto input = mode::InputModes::enable();
    if (!input) std::abort();
    return Guards{std::move(*raw), std::move(hook), std::move(*input)};
}

TEST(ModeTest, RawWhileHeldAndRestoredAfterRelease) {
    PtyChild child(80, 24, [] {
        {
            // The inner block releases the guards before "<released>" is written, so the restoring
            // bytes must come ahead of that marker.
            auto guards = enable();
            say("<raw>");
            await_go();
        }
        say("<released>");
        return 0;
    });
    auto out = child.read_until("<raw>", 5s);
    EXPECT_EQ(out, std::string(mode::enable_sequence) + "<raw>");
    // Turns on bracketed paste, pushes kitty keyboard flags 1, asks for the flags in force, and
    // sets xterm's modifyOtherKeys to 1.
    EXPECT_EQ(mode::enable_sequence, "\033[?2004h\033[>1u\033[?u\033[>4;1m");
    // The child is still blocked in `await_go`, so these are the settings while the guards are
    // held.
    auto settings = child.stty("-a");
    // The space after "-echo" matters: without it "-echonl" or "-echoprt" would match as well.
    for (auto off : {"-icanon", "-echo ", "-isig", "-iexten", "-icrnl", "-inlcr", "-igncr", "-ixon",
                     "-ixoff", "-opost", "min = 1;", "time = 0;"})
        EXPECT_THAT(settings, HasSubstr(off));
    child.write("x");
    EXPECT_EQ(child.wait().code, 0);
    // Undoes the input modes in reverse, then turns line wrapping on and shows the cursor, though
    // enabling touched neither.
    EXPECT_EQ(child.drain(), "\033[>4m\033[<u\033[?2004l\033[?7h\033[?25h<released>");
    EXPECT_EQ(child.stty("-g"), child.initial_settings());
}

// How a child ends while the console is raw.
enum class End { Abort, Terminate };

class CrashTest : public ::testing::TestWithParam<End> {};

TEST_P(CrashTest, RestoresTheConsoleOnce) {
    End end = GetParam();
    PtyChild child(80, 24, [end] {
        // Static, so no end of a scope releases the guards: restoring is left to the way the child
        // ends.
        static auto guards = enable();
        say("<raw>");
        if (end == End::Abort) {
            await_go();
            // Aborts on a second thread, so the restore must also work away from the thread that
            // set the guards up.
            std::thread([] { std::abort(); }).join();
        }
        for (;;)
            std::this_thread::sleep_for(1s);
        return 0;
    });
    ASSERT_THAT(child.read_until("<raw>", 5s), HasSubstr("<raw>"));
    if (end == End::Abort)
        child.write("x");
    else
        child.kill(SIGTERM);
    auto status = child.wait();
    // The child must still die by the signal itself, so that its parent sees the real cause.
    EXPECT_EQ(status.signal, end == End::Abort ? SIGABRT : SIGTERM);
    auto out = child.drain();
    // A crash also resets the colours and moves to a fresh line below the screen: 65535 rows down
    // stops at the bottom row. Exactly one match shows that the restore ran and did not repeat.
    EXPECT_EQ(count(out, "\033[0m\033[65535B\r\n\033[>4m\033[<u\033[?2004l\033[?7h\033[?25h"), 1)
        << out;
    EXPECT_EQ(child.stty("-g"), child.initial_settings());
}

INSTANTIATE_TEST_SUITE_P(Ends, CrashTest, ::testing::Values(End::Abort, End::Terminate));

TEST(ModeTest, AfterReleaseACrashLeavesTheTerminalAlone) {
    PtyChild child(80, 24, [] {
        { auto guards = enable(); }
        say("<released>");
        await_go();
        std::abort();
        return 0;
    });
    ASSERT_THAT(child.read_until("<released>", 5s), HasSubstr("<released>"));
    child.write("x\n");          // cooked again: a line
    child.read_until("\n", 1s);  // its echo
    EXPECT_EQ(child.wait().signal, SIGABRT);
    // A hook still active after release would have written its restoring bytes here. The echo of
    // the typed line was read above, so nothing else is left.
    EXPECT_EQ(child.drain(), "");
}

TEST(ModeTest, RawModeNeedsAConsole) {
    PtyChild child(80, 24, [] {
        // Only the input is redirected; the error text still reaches the test through standard
        // output.
        std::freopen("/dev/null", "r", stdin);
        auto raw = mode::RawMode::enable();
        say(raw ? "<raw>" : "<" + raw.error().render() + ">");
        return 0;
    });
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_THAT(child.drain(), HasSubstr("<the console is unavailable>"));
}

TEST(SizeTest, ReadsTheWindowOrSaysWhyNot) {
    for (auto [columns, rows, expected] :
         {std::tuple{120, 30, "<120x30>"}, std::tuple{0, 0, "<terminal size is unavailable>"},
          std::tuple{80, 0, "<terminal size is unavailable>"}}) {
        PtyChild child(columns, rows, [] {
            auto got = size();
            say(got ? "<" + std::to_string(got->columns) + "x" + std::to_string(got->rows) + ">"
                    : "<" + got.error().render() + ">");
            return 0;
        });
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_THAT(child.drain(), HasSubstr(expected));
    }
    PtyChild redirected(80, 24, [] {
        std::freopen("/dev/null", "w", stdout);
        auto got = size();
        // Standard output is no longer the console, so the answer goes through standard error.
        std::fprintf(stderr, "<%s>", got ? "size" : got.error().render().c_str());
        return 0;
    });
    EXPECT_EQ(redirected.wait().code, 0);
    EXPECT_THAT(redirected.drain(), HasSubstr("<the console is unavailable>"));
}

// The input thread on a real console: each event it sends is written back as a word.
std::string describe(const event::Event& e) {
    // Keys without a character show as the number of their enumerator, so the expected "code5" and
    // the like follow the order of `KeyCode`. Ctrl is put on last: both modifiers give
    // "ctrl+alt+c".
    if (auto* key = std::get_if<event::Key>(&e)) {
        std::string out = key->code == event::KeyCode::Char
                              ? std::string(1, char(key->character))
                              : "code" + std::to_string(int(key->code));
        if (key->alt) out = "alt+" + out;
        if (key->ctrl) out = "ctrl+" + out;
        return "<" + out + ">";
    }
    if (auto* paste = std::get_if<event::Paste>(&e)) return "<paste:" + paste->text + ">";
    return "<other>";
}

// Runs the input thread and writes each event it sends as a word, until "q".
int show_events() {
    auto raw = mode::RawMode::enable();
    auto reader = platform::terminal::Reader::open();
    if (!raw || !reader) return 1;
    auto [sender, receiver] = core::channel<event::Event>();
    std::optional<core::Receiver<event::Event>> events(std::move(receiver));
    std::thread input(event::input::run, std::move(sender), 100ms, *reader);
    say("<ready>");
    while (auto e = events->recv()) {
        say(describe(*e));
        if (describe(*e) == "<q>") break;
    }
    events.reset();  // the input thread's next send fails, and it stops the reader
    (*reader)->stop();
    // Joined last: before the receiver is gone and the reader stopped, the thread could still be
    // waiting for input.
    input.join();
    return 0;
}

TEST(InputTest, TimesOutALoneEscapeUntilTheTerminalConfirmsKitty) {
    PtyChild child(80, 24, show_events);
    ASSERT_THAT(child.read_until("<ready>", 5s), HasSubstr("<ready>"));
    auto sent = std::chrono::steady_clock::now();
    child.write("\033");
    EXPECT_EQ(child.read_until(">", 2s), "<code5>");  // Esc
    // Five milliseconds under the 100ms given to the input thread, as slack for the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 95ms);
    child.write("\033[200~a\rb\033[201~");
    EXPECT_EQ(child.read_until(">", 2s), "<paste:a\rb>");
    // The first part is the terminal's answer that kitty flags 1 are on. From then on a lone ESC
    // byte can only begin a sequence, so it is held until "[A" completes it.
    child.write("\033[?1u\033");
    EXPECT_EQ(child.read_until(">", 400ms), "");  // confirmed: no timeout for ESC
    child.write("[A");
    EXPECT_EQ(child.read_until(">", 2s), "<code6>");  // Up
    child.write("q");
    EXPECT_EQ(child.read_until(">", 2s), "<q>");
    EXPECT_EQ(child.wait().code, 0);
}

// A paste or a control string whose end never comes ends at a pause: the paste is delivered as
// it stood and its rest, which may still come, is text up to its end marker; a key typed on its
// own is a key (Enter after a further pause); a string is dropped and the keys after it are keys.
TEST(InputTest, EndsAPasteOrAStringThatStopsWithoutItsEnd) {
    PtyChild child(80, 24, show_events);
    ASSERT_THAT(child.read_until("<ready>", 5s), HasSubstr("<ready>"));
    auto sent = std::chrono::steady_clock::now();
    child.write("\033[200~some text\r");
    EXPECT_EQ(child.read_until(">", 5s), "<paste:some text\r>");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, event::decoder::open_pause - 5ms);
    // The end marker has not come yet, so this is still pasted text and its carriage return is no
    // Enter.
    child.write("more\rtext");
    EXPECT_EQ(child.read_until(">", 5s), "<paste:more\rtext>");
    child.write("\x03");
    EXPECT_EQ(child.read_until(">", 5s), "<ctrl+c>");
    child.write("\r");
    EXPECT_EQ(child.read_until(">", 5s), "<paste:\r>");
    // With two pauses gone by, the same byte that was just pasted text counts as a key.
    std::this_thread::sleep_for(event::decoder::open_pause * 2);
    child.write("\r");
    EXPECT_EQ(child.read_until(">", 5s), "<code1>");  // Enter
    // Closes the paste without an event of its own: the next word read is that of the Ctrl+C
    // below.
    child.write("\033[201~");
    child.write("\033]0;x");
    std::this_thread::sleep_for(event::decoder::open_pause * 4);
    child.write("\x03");
    EXPECT_EQ(child.read_until(">", 5s), "<ctrl+c>");
    child.write("q");
    EXPECT_EQ(child.read_until(">", 2s), "<q>");
    if (HasFailure()) child.kill(SIGKILL);  // a swallowed "q" never ends it
    EXPECT_EQ(child.wait().code, 0);
}

}  // namespace
}  // namespace tui::terminal
