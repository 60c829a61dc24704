/*
 * Drives the demo program from outside and judges it by what a terminal shows. The first tests
 * give it a bare pseudo-terminal, where the test itself plays the terminal and sees the raw bytes.
 * The later ones run it in a private tmux server, send keys and resizes, and read back the visible
 * screen or the whole scroll-back. Terminal settings are saved in files before and after a run, so
 * that a test can compare them once the demo has stopped or ended. Fixed pauses stand where there
 * is no text on the screen to wait for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/tests/pty_child.hpp"
#include "tui/tests/demo.hpp"
#include "tui/tests/folder.hpp"
#include "tui/tests/tmux.hpp"

namespace tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A command that does nothing when run. Its description tells two commands of the same name apart.
class Named : public command::Command {
  public:
    Named(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}
    std::string name() const override { return name_; }
    std::string description() const override { return description_; }
    void run(const std::string&, command::Context&) override {}

  private:
    std::string name_, description_;
};

// The second "a" takes the place of the first, so the order stays a, b. A shortcut bound again
// moves instead: Ctrl+T, Tab, Ctrl+T leaves Tab and then Ctrl+T.
TEST(TuiTest, CommandsReplaceInPlaceAndShortcutsRebindAtTheEnd) {
    auto tui = Tui()
                   .command(std::make_unique<Named>("a", "first"))
                   .command(std::make_unique<Named>("b", ""))
                   .command(std::make_unique<Named>("a", "second"))
                   .shortcut(event::Key::of(U't').with_ctrl(), [](command::Context&) {})
                   .shortcut(event::Key::of(event::KeyCode::Tab), [](command::Context&) {})
                   .shortcut(event::Key::of(U't').with_ctrl(), [](command::Context&) {});
    const auto& setup = tui.setup();
    ASSERT_EQ(setup.commands.size(), 2u);
    EXPECT_EQ(setup.commands[0]->description(), "second");
    EXPECT_EQ(setup.commands[1]->name(), "b");
    ASSERT_EQ(setup.handlers.shortcuts.size(), 2u);
    EXPECT_EQ(setup.handlers.shortcuts[0].first.code, event::KeyCode::Tab);
    EXPECT_TRUE(setup.handlers.shortcuts[1].first.ctrl);
}

TEST(RuntimeTest, WithoutATerminalNothingIsWrittenAndNoHandlerRuns) {
    testing::Folder folder;
    platform::process::Command command;
    // The shell is there for the redirections: input, output and errors all go somewhere other
    // than a terminal.
    command.program = "/bin/sh";
    command.arguments = {"-c", fmt::format("'{}' >'{}' 2>'{}' </dev/null", KORVEL_TUI_DEMO,
                                           (folder / "out").string(), (folder / "err").string())};
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(std::filesystem::file_size(folder / "out"), 0u);
    std::ifstream err(folder / "err");
    std::string message((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(message, "an interactive terminal is required\n");
}

// Counts finished frames in what the child writes during `time`.
std::size_t frames(platform::tests::PtyChild& pty, std::chrono::milliseconds time) {
    // The marker ends a synchronized update, which closes a frame. Each read gets only the time
    // left until the deadline, and the count is made on the joined text, so a marker split between
    // two reads still counts.
    auto deadline = std::chrono::steady_clock::now() + time;
    std::string out;
    while (std::chrono::steady_clock::now() < deadline)
        out += pty.read_until("\033[?2026l", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
    std::size_t n = 0;
    for (auto at = out.find("\033[?2026l"); at != std::string::npos;
         at = out.find("\033[?2026l", at + 1))
        ++n;
    return n;
}

TEST(RuntimeTest, FramesComeOnceASecondWhenIdleAndEvery80MillisecondsWhileSpinning) {
    // The function runs in the child, on a terminal of 100 columns and 30 rows, and its result
    // becomes the exit code checked at the end.
    platform::tests::PtyChild pty(100, 30, [] {
        auto result = demo::make().on_exit([] {}).run();
        return result ? 0 : 1;
    });
    auto start = pty.read_until("\033[6n", 5000ms);
    ASSERT_THAT(start, HasSubstr("\033[?2004h"));
    // Answers the cursor position request just read, as a terminal would: row 5, column 1.
    pty.write("\033[5;1R");
    ASSERT_THAT(pty.read_until("Send a message, or type / for commands", 5000ms),
                HasSubstr("korvel demo"));
    pty.drain();
    // One frame a second gives about 3 in this time, and one more is allowed for where the
    // interval begins.
    EXPECT_LE(frames(pty, 3000ms), 4u);

    pty.write("spin\r");
    pty.read_until("Reading files", 2000ms);
    auto spinning = frames(pty, 2000ms);
    // A frame every 80 ms makes 25 in 2 seconds. The lower bound leaves room for a slow machine,
    // and the upper one still catches redrawing at a faster pace.
    EXPECT_GE(spinning, 18u);
    EXPECT_LE(spinning, 28u);

    std::this_thread::sleep_for(1500ms);  // the spinning call has ended
    pty.write("\003");
    std::this_thread::sleep_for(100ms);
    pty.write("\003");
    auto end = pty.wait();
    EXPECT_EQ(end.code, 0);
    // The terminal modes must be back to what they were before the demo ran.
    EXPECT_EQ(pty.stty("-g"), pty.initial_settings());
}

TEST(RuntimeTest, ATerminalThatNeverSaysWhereTheCursorIsStillGetsAFrame) {
    platform::tests::PtyChild pty(100, 30, [] {
        auto result = demo::make().on_exit([] {}).run();
        return result ? 0 : 1;
    });
    ASSERT_THAT(pty.read_until("\033[6n", 5000ms), HasSubstr("\033[6n"));
    // The request is left unanswered from here on, so the time measured includes the demo's wait
    // for the missing answer.
    auto asked = std::chrono::steady_clock::now();
    auto shown = pty.read_until("Send a message, or type / for commands", 5000ms);
    EXPECT_THAT(shown, HasSubstr("korvel demo"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);  // about 200 ms, on a loaded machine
    pty.write("\003");
    std::this_thread::sleep_for(100ms);
    pty.write("\003");
    EXPECT_EQ(pty.wait().code, 0);
}

// Keys typed while a long answer is written are handled between its pieces: their echo comes
// before the answer's last row, not after all of it.
TEST(RuntimeTest, KeysTypedWhileALongOutputIsWrittenAreHandledBeforeItEnds) {
    platform::tests::PtyChild pty(100, 30, [] {
        auto result = demo::make().on_exit([] {}).run();
        return result ? 0 : 1;
    });
    ASSERT_THAT(pty.read_until("Send a message", 5000ms), HasSubstr("Send a message"));
    pty.write("rows\r");
    // The escape byte after the number marks the end of the row's text. Without it, "row 1000"
    // would also match the start of "row 10000".
    ASSERT_THAT(pty.read_until("row 1000\033", 20000ms), HasSubstr("row 1000\033"));
    pty.write("typed meanwhile");
    auto rest = pty.read_until("row 100000\033", 30000ms);
    auto last = rest.find("row 100000\033");
    ASSERT_NE(last, std::string::npos);
    // If the echo never came, find returns npos, the largest value, and the check fails as it
    // should.
    EXPECT_LT(rest.find("typed meanwhile"), last);
    pty.write("\025");  // the typed text goes
    std::this_thread::sleep_for(100ms);
    pty.write("\003");
    std::this_thread::sleep_for(100ms);
    pty.write("\003");
    EXPECT_EQ(pty.wait().code, 0);
}

// The demo in a private tmux server, with the terminal settings taken before and after.
class DemoInTmux : public ::testing::Test {
  protected:
    // The outer shell saves the settings, runs the demo, prints its exit status and saves the
    // settings again. The final sleep keeps the pane open, so its text can still be read after the
    // demo has ended. The single quotes leave `$$` to the inner shell, whose pid the demo keeps
    // through exec.
    void start() {
        // The inner shell becomes the demo, so that its pid is the demo's.
        auto script = fmt::format(
            "stty -g >{0}/before; sh -c 'echo $$ >{0}/pid; exec {1}'; echo \"exit $?\"; "
            "stty -g >{0}/after; sleep 60",
            folder.path().string(), KORVEL_TUI_DEMO);
        // The separate ";" arguments chain several tmux commands in one call. With set-clipboard
        // on, tmux accepts clipboard escape sequences from programs in its panes and keeps the
        // text as a buffer, which the copy test reads.
        tmux.run({"start-server", ";", "set", "-s", "set-clipboard", "on", ";", "new-session", "-d",
                  "-x", "100", "-y", "30", "/bin/sh", "-c", script});
    }

    // Takes the scroll-back from its beginning as well as the visible rows. With -J, a line that
    // tmux wrapped comes back as one line. Use screen() to check only what is visible now.
    std::string pane() { return tmux.run({"capture-pane", "-p", "-J", "-S", "-"}); }
    std::string screen() { return tmux.run({"capture-pane", "-p"}); }

    // The pane's text once it holds `text`, or what it shows after `time`.
    std::string wait_for(const std::string& text, std::chrono::milliseconds time = 5000ms) {
        std::string shown;
        // Only the pauses are counted, not the time tmux takes, so 5000 ms means 100 tries and may
        // last longer. A timeout is not an error here: the caller checks the returned text.
        for (auto waited = 0ms; waited < time; waited += 50ms) {
            shown = pane();
            if (shown.find(text) != std::string::npos) return shown;
            std::this_thread::sleep_for(50ms);
        }
        return shown;
    }

    // A file that does not exist reads as an empty string, which is why callers check that the pid
    // is not empty.
    std::string read(const std::string& name) {
        std::ifstream in(folder / name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    testing::Folder folder;
    testing::Tmux tmux;
};

// Counts overlapping matches too, since the search resumes one byte after each match: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST_F(DemoInTmux, PromptsAnswersInterruptsCopiesAndExits) {
    start();
    ASSERT_THAT(wait_for("Send a message, or type / for commands"),
                HasSubstr("Send a message, or type / for commands"));
    // With -l the text is typed as it stands. Enter goes in a call of its own, because there it
    // has to be read as the name of a key.
    tmux.run({"send-keys", "-l", "life"});
    tmux.run({"send-keys", "Enter"});
    // This is the end of the answer, so the parts above it are already in the returned text.
    auto answered = wait_for("• two");
    EXPECT_THAT(answered, HasSubstr("The answer to life is forty-two."));
    EXPECT_THAT(answered, HasSubstr("✦ Thought"));
    EXPECT_THAT(answered, HasSubstr("· Reading files"));

    tmux.run({"send-keys", "-l", "slow"});
    tmux.run({"send-keys", "Enter"});
    ASSERT_THAT(wait_for("Esc to interrupt)"), HasSubstr("Reading files… ("));
    tmux.run({"send-keys", "Escape"});
    EXPECT_THAT(wait_for("Interrupted"), HasSubstr("■ Interrupted"));

    // Narrower: the frame is drawn again below what was committed, once.
    tmux.run({"resize-window", "-x", "60"});
    // Leaves time for the size to settle and the frame to be drawn again.
    std::this_thread::sleep_for(700ms);
    auto narrow = screen();
    EXPECT_EQ(count(narrow, "Send a message, or type / for commands"), 1u) << narrow;
    EXPECT_EQ(count(narrow, "▌ demo"), 1u) << narrow;

    std::this_thread::sleep_for(200ms);
    tmux.run({"send-keys", "-l", "/copy"});
    tmux.run({"send-keys", "Enter"});
    std::string buffer;
    // Nothing on the screen is waited for here, so the tmux buffer itself is polled, for up to 50
    // pauses of 100 ms.
    for (int i = 0; i < 50 && buffer.find("copied") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        buffer = tmux.run({"show-buffer"});
    }
    EXPECT_EQ(buffer, "copied by the demo");

    tmux.run({"send-keys", "C-c"});
    tmux.run({"send-keys", "C-c"});
    auto ended = wait_for("exit 0");
    EXPECT_THAT(ended, HasSubstr("on_exit ran"));
    // The status line is printed before the settings are saved, so the file may not be written yet
    // when the line shows.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read("after"), read("before"));
    // A flag of 1 means that the cursor is visible again.
    EXPECT_EQ(tmux.run({"display-message", "-p", "#{cursor_flag}"}), "1\n");
}

TEST_F(DemoInTmux, AfterAStormOfResizesTheFrameAndTypingComeBackAtOnce) {
    start();
    ASSERT_THAT(wait_for("Send a message"), HasSubstr("Send a message"));
    tmux.run({"send-keys", "-l", "spin"});
    tmux.run({"send-keys", "Enter"});
    ASSERT_THAT(wait_for("Reading files"), HasSubstr("Reading files"));
    // Jumps between 1 × 1 and 500 × 200, fifty times each, while the spinning call keeps the frame
    // changing.
    for (int i = 0; i < 100; ++i) {
        auto columns = std::to_string(i % 2 == 0 ? 1 : 500);
        auto rows = std::to_string(i % 2 == 0 ? 1 : 200);
        tmux.run({"resize-window", "-x", columns, "-y", rows});
    }
    tmux.run({"resize-window", "-x", "100", "-y", "30"});
    auto resized = std::chrono::steady_clock::now();
    tmux.run({"send-keys", "-l", "typed after the storm"});
    std::string shown;
    // Both the typed text and the frame must be there. The polling goes on past the 1 second
    // allowed below, so that a late frame still appears in the failure message.
    while (std::chrono::steady_clock::now() - resized < 3s) {
        shown = screen();
        if (shown.find("typed after the storm") != std::string::npos &&
            shown.find("▌ demo") != std::string::npos)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - resized, 1s) << shown;  // well above 100 ms
    EXPECT_THAT(shown, HasSubstr("typed after the storm"));
    EXPECT_EQ(count(shown, "▌ demo"), 1u) << shown;
}

TEST_F(DemoInTmux, StoppedByJobControlAndBroughtBackItTakesInputAsBefore) {
    auto file = [&](const char* name) { return (folder / name).string(); };
    // An interactive bash is needed for job control, so this test does not use start(). The prompt
    // is set and the startup files are skipped, to keep the shell the same on each machine.
    tmux.run({"new-session", "-d", "-x", "100", "-y", "30", "env", "PS1=$ ", "bash", "--norc",
              "--noprofile", "-i"});
    auto type = [&](const std::string& line) {
        tmux.run({"send-keys", "-l", line});
        tmux.run({"send-keys", "Enter"});
    };
    type(fmt::format("stty -g >{}; sh -c 'echo $$ >{}; exec {}'", file("before"), file("pid"),
                     KORVEL_TUI_DEMO));
    ASSERT_THAT(wait_for("Send a message"), HasSubstr("Send a message"));
    auto pid = read("pid");
    ASSERT_FALSE(pid.empty());
    platform::process::Command kill;
    kill.program = "kill";
    // The file ends with a newline, which must not become part of the argument.
    kill.arguments = {"-TSTP", pid.substr(0, pid.find('\n'))};
    auto child = platform::process::Child::spawn(kill);
    ASSERT_TRUE(child);
    (void)child->wait();
    ASSERT_THAT(wait_for("Stopped"), HasSubstr("Stopped"));
    // Both commands go in one line, so the settings are taken while the demo is stopped, before fg
    // brings it back.
    type(fmt::format("stty -g >{}; fg", file("stopped")));
    std::this_thread::sleep_for(300ms);
    type("life");
    EXPECT_THAT(wait_for("• two"), HasSubstr("The answer to life is forty-two."));
    EXPECT_EQ(read("stopped"), read("before"));
    std::this_thread::sleep_for(200ms);
    tmux.run({"send-keys", "C-c"});
    std::this_thread::sleep_for(100ms);
    tmux.run({"send-keys", "C-c"});
    ASSERT_THAT(wait_for("on_exit ran"), HasSubstr("on_exit ran"));
    // The shell echoes the typed line with the two quotes still in it, so "shell back" can match
    // only what the command prints.
    type(fmt::format("stty -g >{}; echo sh''ell back", file("after")));
    EXPECT_THAT(wait_for("shell back"), HasSubstr("shell back"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read("after"), read("before"));
}

// The demo ended by a signal: the terminal comes back as it was, and the signal still ends it.
class SignalledDemoInTmux : public DemoInTmux, public ::testing::WithParamInterface<int> {};

// A shell reports a child ended by signal n as 128 + n, so SIGTERM, 15, must show as "exit 143". A
// demo that restored the terminal and then returned normally would show another status.
TEST_P(SignalledDemoInTmux, RestoresTheTerminalAndEndsByTheSignal) {
    start();
    ASSERT_THAT(wait_for("Send a message"), HasSubstr("Send a message"));
    auto pid = read("pid");
    ASSERT_FALSE(pid.empty());
    platform::process::Command kill;
    kill.program = "kill";
    kill.arguments = {fmt::format("-{}", GetParam()), pid.substr(0, pid.find('\n'))};
    auto child = platform::process::Child::spawn(kill);
    ASSERT_TRUE(child);
    (void)child->wait();
    auto status = fmt::format("exit {}", 128 + GetParam());
    EXPECT_THAT(wait_for(status), HasSubstr(status));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read("after"), read("before"));
    EXPECT_EQ(tmux.run({"display-message", "-p", "#{cursor_flag}"}), "1\n");
}

// SIGTERM asks for an end, while the other five usually come from a fault or an abort. Here each
// is sent with kill.
INSTANTIATE_TEST_SUITE_P(EndingAndFatalSignals, SignalledDemoInTmux,
                         ::testing::Values(SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT));

// A paragraph that streams while the window narrows and widens is laid out at each new width:
// every word reaches the scroll-back whole, none cut between two rows.
TEST_F(DemoInTmux, AParagraphStreamingThroughResizesKeepsItsWordsWhole) {
    start();
    ASSERT_THAT(wait_for("Send a message"), HasSubstr("Send a message"));
    tmux.run({"send-keys", "-l", "prose"});
    tmux.run({"send-keys", "Enter"});
    // The hundredth of 600 words is on the screen, so the resizes below come while the paragraph
    // is still being written.
    ASSERT_THAT(wait_for("w100"), HasSubstr("w100"));
    for (auto columns : {"60", "45", "90"}) {
        tmux.run({"resize-window", "-x", columns});
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_THAT(wait_for("end of prose"), HasSubstr("end of prose"));
    std::this_thread::sleep_for(500ms);
    auto all = pane();
    // Makes a row's end look like a space, so that a word at the end of a row has one on both
    // sides.
    std::ranges::replace(all, '\n', ' ');
    for (int i = 1; i <= 600; ++i) {
        // The spaces make the match exact: " w10 " is not found in "w100", and "w100" cut after
        // "w1" reads "w1 00" and is missed.
        auto word = fmt::format(" w{} ", i);
        EXPECT_NE(all.find(word), std::string::npos) << word << all;
    }
}

// Resizes of a live frame of some height, idle or while an answer streams: the terminal rewraps
// and moves what was drawn before korvel hears of it, and the frame is drawn again from where the
// terminal says the cursor is, once, with every committed row once in the scroll-back.
struct Resized {
    // Becomes part of the test's name, where googletest takes only letters, digits and
    // underscores.
    const char* name;
    bool prompted;  // a first answer is in before the resizes
    // What streams through the resizes: nothing, "count" (300 paragraphs, each committed as it
    // ends), "prose" (one long paragraph, shown as the frame's tail until it ends, after "count"
    // has filled the screen) or "first prose" (the same as the first answer, on a screen with
    // room left).
    std::string streamed;
    int lines;  // typed into the prompt box besides its first
    // Columns and rows, applied in this order to a window that starts at 100 × 30.
    std::vector<std::pair<int, int>> sizes;
};

// googletest finds this by its name and argument type and uses it in messages, in place of a dump
// of the object's bytes.
void PrintTo(const Resized& c, std::ostream* out) {
    *out << c.name;
}

class ResizedDemoInTmux : public DemoInTmux, public ::testing::WithParamInterface<Resized> {};

TEST_P(ResizedDemoInTmux, DrawsTheFrameOnceAndEveryCommittedRowOnce) {
    const auto& c = GetParam();
    bool streaming = !c.streamed.empty();
    // True for "prose" and "first prose" alike. The comparison with "prose" below picks out the
    // case that needs a full screen first.
    bool prose = c.streamed.ends_with("prose");
    start();
    ASSERT_THAT(wait_for("Send a message"), HasSubstr("Send a message"));
    if (c.prompted) {
        tmux.run({"send-keys", "-l", "life"});
        tmux.run({"send-keys", "Enter"});
        ASSERT_THAT(wait_for("• two"), HasSubstr("• two"));
    }
    if (c.streamed == "prose") {
        // The screen full of committed rows above the frame, as in a conversation under way.
        tmux.run({"send-keys", "-l", "count"});
        tmux.run({"send-keys", "Enter"});
        ASSERT_THAT(wait_for("line 300 of 300"), HasSubstr("line 300 of 300"));
        std::this_thread::sleep_for(300ms);
    }
    if (streaming) {
        // Both kinds of prose type the same prompt and differ only in what is already on the
        // screen.
        tmux.run({"send-keys", "-l", prose ? "prose" : c.streamed});
        tmux.run({"send-keys", "Enter"});
        auto begun = prose ? "w100" : "line 20 of 300";
        ASSERT_THAT(wait_for(begun), HasSubstr(begun));
    }
    for (int i = 1; i <= c.lines; ++i) {
        tmux.run({"send-keys", "-l", fmt::format("typed {}", i)});
        // Ctrl+J starts a new line in the prompt box without sending it. With 5 lines the box ends
        // up holding six, counting the one typed last.
        tmux.run({"send-keys", "C-j"});
    }
    tmux.run({"send-keys", "-l", "last typed"});
    // Idle, the interface waits a second for events: a resize ends the wait.
    std::this_thread::sleep_for(streaming ? 100ms : 1200ms);
    for (auto [columns, rows] : c.sizes) {
        tmux.run({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
        // The pauses are shorter while an answer streams, so that the resizes fall within it.
        std::this_thread::sleep_for(streaming ? 150ms : 400ms);
    }
    if (streaming) {
        auto ended = prose ? "end of prose" : "line 300 of 300";
        ASSERT_THAT(wait_for(ended), HasSubstr(ended));
    }
    // Lets the last resize settle and the final frame be drawn before anything is counted.
    std::this_thread::sleep_for(800ms);

    auto shown = screen();
    EXPECT_EQ(count(shown, "▌ demo"), 1u) << shown;
    EXPECT_EQ(count(shown, "last typed"), 1u) << shown;
    auto all = pane();
    EXPECT_EQ(count(all, "▌ demo"), 1u) << "no frame row left in the scroll-back\n" << all;
    // The welcome is expected once as long as no prompt has been sent, and not at all afterwards.
    EXPECT_EQ(count(all, "korvel demo"), c.prompted || streaming ? 0u : 1u) << all;
    if (c.prompted) {
        EXPECT_EQ(count(all, "The answer to life is forty-two."), 1u) << all;
    }
    if (c.streamed == "count") {
        // Each search starts where the previous line was found, so a line that was committed too
        // early is missed. After a failure the position stays, and the remaining lines are still
        // checked.
        std::size_t at = 0;
        for (int i = 1; i <= 300; ++i) {
            auto line = fmt::format("line {} of 300\n", i);
            EXPECT_EQ(count(all, line), 1u) << line << all;
            auto found = all.find(line, at);
            EXPECT_NE(found, std::string::npos) << "in order: " << line << all;
            if (found != std::string::npos) at = found;
        }
    }
    if (prose) {
        // Each word once, in order, with none cut between two rows.
        std::vector<std::string> words;
        std::istringstream in(all);
        // Splitting at white space turns a cut "w100" into "w1" and "00". The stray "w1" is kept,
        // so the list no longer equals the expected one, as it would with a repeated or misplaced
        // word.
        for (std::string word; in >> word;)
            if (word.size() > 1 && word[0] == 'w' && std::isdigit(word[1])) words.push_back(word);
        std::vector<std::string> expected;
        for (int i = 1; i <= 600; ++i)
            expected.push_back(fmt::format("w{}", i));
        EXPECT_EQ(words, expected) << all;
    }
}

// The cases vary the frame's height, what streams and the order of sizes.
// "FirstProseShorterAndNarrower", for example, goes from 100 × 30 to 100 × 24 and then to 60 × 24,
// so that height and width change one at a time.
INSTANTIATE_TEST_SUITE_P(
    HeightsSequencesAndStreaming, ResizedDemoInTmux,
    ::testing::Values(
        Resized{"WelcomeNarrowerThenWider", false, "", 0, {{60, 30}, {100, 30}}},
        Resized{"IdleNarrower", true, "", 0, {{60, 30}}},
        Resized{"IdleTallFrame", true, "", 5, {{70, 24}, {100, 30}, {80, 40}}},
        Resized{"Streaming", false, "count", 0, {{60, 30}, {100, 20}, {90, 35}, {100, 30}}},
        Resized{"StreamingTallFrame", false, "count", 4, {{70, 30}, {100, 26}, {60, 30}}},
        Resized{"ProseNarrower", false, "prose", 0, {{60, 30}}},
        Resized{"ProseNarrowedTwice", false, "prose", 0, {{70, 30}, {40, 30}}},
        Resized{"ProseNarrowerAndWider", false, "prose", 0, {{60, 30}, {100, 30}, {55, 30}}},
        Resized{"FirstProseNarrower", false, "first prose", 0, {{60, 30}}},
        Resized{"FirstProseNarrowedTwice", false, "first prose", 0, {{70, 30}, {40, 30}}},
        Resized{"FirstProseShorterAndNarrower", false, "first prose", 0, {{100, 24}, {60, 24}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tui
