/*
 * Tests termemu from its parts up to its tools: the threaded call, the numbered screen lines, the
 * wait conditions and timeouts, then whole tool calls through the Tools fixture. Real shell
 * programs run in emulated terminals, so many tests wait for a text on the screen before they
 * compare it. The calls of a tool test share one registry, and a call that names no terminal goes
 * to the current one, so the order of calls decides what later ones act on. The last test looks at
 * the processes themselves, to see that none outlives its terminal.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "extensions/termemu/registry.hpp"
#include "extensions/termemu/tests/emulator_fixture.hpp"
#include "extensions/termemu/tests/tools_fixture.hpp"
#include "extensions/termemu/tools/call.hpp"
#include "extensions/termemu/tools/open.hpp"
#include "platform/tests/marked_processes.hpp"

namespace termemu::tools {
namespace {

using namespace std::chrono_literals;
using core::session::ToolOutcome;
using emulator::Clock;
using testing::Ran;
using testing::Tools;
using Json = nlohmann::json;

// The random number in the name keeps test runs at the same time apart. Removing the directory is
// left to the caller.
std::filesystem::path temporary(std::string_view what) {
    auto dir = std::filesystem::temp_directory_path() /
               fmt::format("korvel-termemu-{}-{}", what, std::random_device{}());
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Call, RunsItsWorkOnItsOwnThreadAndEndsWithTheDone) {
    // Atomic because the work would set it from another thread.
    std::atomic<bool> started = false;
    auto cancelled = call(extension_common::tool::Title::from_text(std::nullopt, "x"), {},
                          [&](const std::atomic<bool>&) {
                              started = true;
                              return Done{ToolOutcome::Output{}};
                          });
    // Cancelling before the first advance gives NotRun rather than Failure, and the first advance
    // already returns it.
    cancelled->cancel();
    auto outcome = cancelled->advance();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(outcome->kind).reason,
              "the call was cancelled before it started");
    // Gives a thread that was started by mistake the time to set the flag; without the pause the
    // check could pass too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(started) << "a call cancelled before its first advance starts no work";

    // a Done that comes sooner than the poll ends the advance at once
    auto quick = call(extension_common::tool::Title::from_text(std::nullopt, "Quick call"), {},
                      [](const std::atomic<bool>&) {
                          return Done{ToolOutcome::Output{}, {"first", "", "second\nline"}};
                      });
    auto before = Clock::now();
    auto done = quick->advance();
    // The bound lies below the 100 ms that an advance may wait, so passing it shows that the Done
    // itself ended the wait.
    EXPECT_LT(Clock::now() - before, 80ms);
    ASSERT_TRUE(done);
    // Of the three notes the empty one is dropped and the line feed in the last becomes a space.
    // What follows the final separator is not compared.
    EXPECT_TRUE(extension_common::view::text(quick->render())
                    .starts_with("→ Quick call · first · second line · "))
        << extension_common::view::text(quick->render());

    // a work that waits and then ends in an exception: the sender goes without a Done
    auto broken = call(extension_common::tool::Title::from_text(std::nullopt, "x"), {},
                       [](const std::atomic<bool>& interrupt) -> Done {
                           // The work cannot end before cancel() raises the flag, so the first
                           // advance is sure to find no outcome.
                           while (!interrupt)
                               std::this_thread::sleep_for(5ms);
                           throw std::runtime_error("broken");
                       });
    before = Clock::now();
    EXPECT_FALSE(broken->advance());
    // The limit is 95 rather than 100 to leave some room for the clocks.
    EXPECT_GE(Clock::now() - before, 95ms) << "an advance waits up to 100 ms";
    broken->cancel();
    std::optional<ToolOutcome> ended;
    // cancel() only asks the work to stop. Its thread may notice up to 5 ms later, so the outcome
    // can take more than one advance.
    while (!ended)
        ended = broken->advance();
    // The text of the exception does not reach the message, which is the same fixed one for a work
    // that ends without a Done.
    EXPECT_EQ(std::get<ToolOutcome::Failure>(ended->kind).message, "the call failed unexpectedly");
}

TEST(ScreenLines, NumbersRowsAndScrollBack) {
    struct Case {
        // Goes into the quotes of a shell printf as its format, hence the doubled backslashes in
        // the cases below.
        std::string output;
        std::uint16_t rows;
        std::uint64_t scrollback;
        std::vector<std::string> lines;
    };
    // Eight lines on five rows leave 4 to 8 on the screen and push 1 to 3 into the scroll-back,
    // numbered -3 to -1. Asking for 10 lines gives just those three, and asking for 2 gives the
    // nearest two. A blank row stays when text follows it, while blank rows at the end are
    // dropped, though an empty screen still shows row 1. A terminal of 100 rows widens the numbers
    // to three places.
    std::vector<Case> cases = {
        {"", 24, 0, {" 1│"}},
        {"  a  \\n\\nb", 5, 0, {" 1│  a", " 2│", " 3│b"}},
        {"x", 100, 0, {"  1│x"}},
        {"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8",
         5,
         10,
         {"-3│1", "-2│2", "-1│3", " 1│4", " 2│5", " 3│6", " 4│7", " 5│8"}},
        {"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8",
         5,
         2,
         {"-2│2", "-1│3", " 1│4", " 2│5", " 3│6", " 4│7", " 5│8"}},
        // a row ending in the bar itself is text, not a blank row
        {"top\\n│", 5, 0, {" 1│top", " 2││"}},
    };
    for (const auto& c : cases) {
        auto terminal = emulator::testing::open(fmt::format("printf '{}'; exec sleep 30", c.output),
                                                c.rows, 20);
        ASSERT_TRUE(terminal);
        ASSERT_TRUE(emulator::testing::until(
            *terminal, [](emulator::State& s) { return s.output_at > Clock::time_point{}; }));
        // The wait above ends at the first output, so the pause lets the rest arrive before the
        // rows are compared.
        std::this_thread::sleep_for(200ms);
        // The program is still running, so the state is read under the lock, which is held to the
        // end of this round.
        auto guard = terminal->lock();
        EXPECT_EQ(screen_lines(terminal->state(), c.scrollback), c.lines) << c.output;
    }
}

TEST(Condition, DescribesAndWaits) {
    // The three fields are a text that must show, a text that must be gone and whether the program
    // must have exited. The parts that are set are joined by "and"; with none set the description
    // is empty.
    EXPECT_EQ((Condition{"Ready", std::nullopt, true}.describe()),
              "the screen shows \"Ready\" and the program exits");
    // Quotes and backslashes are escaped and the escape character is spelled out, so a control
    // character never reaches the message raw.
    EXPECT_EQ((Condition{"a\"\\\x1b", "spin", false}.describe()),
              R"(the screen shows "a\"\\\u{1b}" and "spin" is gone from the screen)");
    EXPECT_EQ(Condition{}.describe(), "");

    auto exited = emulator::testing::open("printf 'Busy'; exit 3");
    ASSERT_TRUE(exited);
    std::atomic<bool> interrupt = false;
    Condition ready_or_exit{"Ready", std::nullopt, true};
    Condition ready{"Ready", std::nullopt, false};
    Condition never{"Never", std::nullopt, false};
    // The program does exit, but without ever showing Ready. As a dead program can print nothing
    // more, the wait fails with that reason instead of running to its 5 seconds.
    auto waited = ready_or_exit.wait(*exited, 5000ms, interrupt);
    EXPECT_EQ(waited.error().message(),
              "the program exited before the screen shows \"Ready\" and the program exits");
    // a text printed just before the exit still meets the condition
    auto printed = emulator::testing::open("printf 'Ready'; exit 0");
    EXPECT_TRUE(ready.wait(*printed, 5000ms, interrupt));
    // A condition with nothing to wait for is met at once, even with a timeout of 1 ms.
    EXPECT_TRUE(Condition{}.wait(*printed, 1ms, interrupt));

    auto running = emulator::testing::open("exec sleep 30");
    EXPECT_EQ(never.wait(*running, 200ms, interrupt).error().message(),
              "timed out after 200 ms waiting until the screen shows \"Never\"");
    interrupt = true;
    // The flag is already up when this wait begins, so the interruption is reported and not a
    // timeout.
    EXPECT_EQ(never.wait(*running, 5000ms, interrupt).error().message(),
              "the call was interrupted");
    running->terminate(1s);
}

TEST(Timeout, AcceptsOneToTwoMinutes) {
    // These are the values just outside the range; both ends, 1 and 120000, are accepted below.
    for (std::uint64_t ms : {0ull, 120001ull})
        EXPECT_EQ(timeout(ms).error().message(), "timeoutMs must be between 1 and 120000");
    EXPECT_EQ(*timeout(1), 1ms);
    EXPECT_EQ(*timeout(120000), 120000ms);
}

TEST(Open, OpensAndSendsEndToEnd) {
    Tools tools;
    // Waiting for Ready holds the call back until the text is on the screen, which makes the exact
    // comparison of the rows below possible.
    auto opened = tools.run("termemu_open", {{"command", "printf 'Ready\\n'; exec cat"},
                                             {"waitFor", "Ready"},
                                             {"rows", 5},
                                             {"columns", 20}});
    ASSERT_TRUE(opened.ok()) << opened.failure();
    EXPECT_EQ(opened.json()["terminal"], "1");
    EXPECT_EQ(opened.json()["rows"], 5);
    // The key appears only when a wait has failed, so its absence is the sign of success.
    EXPECT_FALSE(opened.json().contains("waitFailed"));
    EXPECT_EQ(opened.screen(), " 1│Ready");
    EXPECT_NE(opened.shown().find("terminal 1 · 20×5"), std::string::npos) << opened.shown();
    EXPECT_EQ(opened.shown().substr(0, opened.shown().find(" · ")),
              "▣ Open printf 'Ready\\n'; exec cat");

    // No terminal is named, so the input goes to the current one, which is the terminal just
    // opened.
    auto sent = tools.run("termemu_send", {{"actions", {{{"action", "type"}, {"text", "abc\n"}}}}});
    ASSERT_TRUE(sent.ok()) << sent.failure();
    EXPECT_EQ(sent.json()["complete"], 1);
    EXPECT_EQ(sent.screen(), " 1│Ready\n 2│abc\n 3│abc");

    auto second = tools.run("termemu_open", {{"command", "exec cat"}, {"observe", "none"}});
    EXPECT_EQ(second.json()["terminal"], "2");
    // With observe set to none the screen is left out and the JSON is the only content.
    EXPECT_EQ(second.contents().size(), 1u);
    // The second half of all() is the id of the current terminal; opening a terminal makes the new
    // one current.
    EXPECT_EQ(tools.termemu.registry->all().second, 2u);
}

TEST(Open, RefusesBadParametersBeforeStartingAnything) {
    Tools tools;
    auto dir = temporary("open");
    std::ofstream(dir / "file") << "x";
    // The tools learn the workspace from the session's events. With this one in place the relative
    // names file and sub resolve inside the temporary directory.
    tools.session.events.emplace_back(
        core::Time{}, core::session::Event::WorkspaceChanged{core::session::Workspace{dir, {}}});
    const std::string size = "rows must be between 1 and 500, and columns between 1 and 1000";
    // Sizes and timeouts are tried one step past their limits. A variable's name may not be empty
    // or hold an equals sign, and its value may not hold a NUL, since the environment passes each
    // entry as one NUL-terminated NAME=value string. The valid variable Z beside A=B shows that
    // the message names the one at fault.
    std::vector<std::pair<Json, std::string>> cases = {
        {{{"command", "true"}, {"rows", 0}}, size},
        {{{"command", "true"}, {"rows", 501}}, size},
        {{{"command", "true"}, {"columns", 1001}}, size},
        {{{"command", "true"}, {"timeoutMs", 0}}, "timeoutMs must be between 1 and 120000"},
        {{{"command", "   "}}, "command cannot be empty"},
        {{{"command", "true"}, {"workdir", "file"}},
         fmt::format("workdir `{}` is not a directory", (dir / "file").string())},
        {{{"command", "true"}, {"env", {{"A=B", "1"}, {"Z", "ok"}}}},
         "environment variable `A=B` is invalid"},
        {{{"command", "true"}, {"env", {{"", "1"}}}}, "environment variable `` is invalid"},
        {{{"command", "true"}, {"env", {{"B", std::string("a\0b", 3)}}}},
         "environment variable `B` is invalid"},
        {{{"command", "true"}, {"observe", "all"}},
         "invalid termemu_open parameters: observe: unknown variant `all`, expected `snapshot` "
         "or `none`"},
        {{{"rows", 3}}, "invalid termemu_open parameters: missing field `command`"},
        {{{"command", "true"}, {"size", 3}},
         "invalid termemu_open parameters: size: unknown field `size`, expected one of "
         "`command`, `rows`, `columns`, `workdir`, `env`, `waitFor`, `timeoutMs`, `observe`"},
    };
    for (const auto& [arguments, message] : cases)
        EXPECT_EQ(tools.run("termemu_open", arguments).failure(), message) << arguments.dump();
    // An empty registry shows that each refusal came before a terminal was registered.
    EXPECT_TRUE(tools.termemu.registry->all().first.empty());

    // lenient sizes, null as absent, and the workspace as the working directory
    std::filesystem::create_directories(dir / "sub");
    auto opened = tools.run("termemu_open", {{"command", " pwd; exec sleep 30 "},
                                             {"rows", " 40 "},
                                             {"columns", nullptr},
                                             {"workdir", "sub"},
                                             {"waitFor", "sub"}});
    ASSERT_TRUE(opened.ok()) << opened.failure();
    EXPECT_EQ(opened.json()["rows"], 40);
    // The null for columns falls back to the default of 80, just as if the key were missing.
    EXPECT_EQ(opened.json()["columns"], 80);
    EXPECT_EQ(opened.screen(), fmt::format(" 1│{}", (dir / "sub").string()));
    std::filesystem::remove_all(dir);
}

TEST(Open, ReportsAWaitThatFails) {
    Tools tools;
    auto start = Clock::now();
    auto opened = tools.run("termemu_open",
                            {{"command", "exec cat"}, {"waitFor", "Never"}, {"timeoutMs", 300}});
    // A wait that times out does not fail the call: the terminal stays open and running, and the
    // reason is given in waitFailed beside the usual state.
    ASSERT_TRUE(opened.ok()) << opened.failure();
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(opened.json()["waitFailed"],
              "timed out after 300 ms waiting until the screen shows \"Never\"");
    EXPECT_EQ(opened.json()["status"], "running");
}

TEST(Snapshot, ShowsScrollBackAndWaits) {
    Tools tools;
    // seq prints 40 lines and ends with a line feed, which puts the cursor on a 41st. On the
    // default 24 rows that leaves 18 to 40 and a blank last row on the screen, with 1 to 17 in the
    // scroll-back.
    auto opened = tools.run("termemu_open", {{"command", "seq 1 40; exec cat"}, {"waitFor", "40"}});
    ASSERT_TRUE(opened.ok()) << opened.failure();
    auto snapshot = tools.run("termemu_snapshot", {{"scrollback", 3}});
    ASSERT_TRUE(snapshot.ok()) << snapshot.failure();
    auto screen = snapshot.screen();
    EXPECT_EQ(screen.substr(0, screen.find("\n 2│")), "-3│15\n-2│16\n-1│17\n 1│18");
    // Three lines of scroll-back and the 23 rows that hold text make 26; the blank last row is not
    // counted.
    EXPECT_NE(snapshot.shown().find("26 lines"), std::string::npos) << snapshot.shown();
    EXPECT_TRUE(
        tools.run("termemu_snapshot", {{"scrollback", "5"}}).screen().starts_with("-5│13\n"));
    // Asking for more than there is gives all 17 lines and no error, as long as the number is
    // within the limit of 1000.
    EXPECT_TRUE(
        tools.run("termemu_snapshot", {{"scrollback", 1000}}).screen().starts_with("-17│1\n"));

    // The second case breaks two limits at once and so fixes the order of the checks: the timeout
    // is looked at before the scroll-back. The last three show that negative numbers, fractions
    // and booleans are refused as ids while the parameters are read, before any terminal is looked
    // up.
    std::vector<std::pair<Json, std::string>> failures = {
        {{{"scrollback", 1001}}, "scrollback must be at most 1000"},
        {{{"scrollback", 2000}, {"timeoutMs", 0}}, "timeoutMs must be between 1 and 120000"},
        {{{"terminal", "9"}}, "terminal `9` does not exist"},
        {{{"terminal", -1}},
         "invalid termemu_snapshot parameters: terminal: data did not match any variant of "
         "untagged enum TerminalId"},
        {{{"terminal", 2.5}},
         "invalid termemu_snapshot parameters: terminal: data did not match any variant of "
         "untagged enum TerminalId"},
        {{{"terminal", true}},
         "invalid termemu_snapshot parameters: terminal: data did not match any variant of "
         "untagged enum TerminalId"},
    };
    for (const auto& [arguments, message] : failures)
        EXPECT_EQ(tools.run("termemu_snapshot", arguments).failure(), message) << arguments.dump();

    // The text "true" is accepted for the boolean. cat does not end by itself, so the wait runs
    // out, but the call still succeeds.
    auto waited = tools.run("termemu_snapshot", {{"waitForExit", "true"}, {"timeoutMs", 300}});
    ASSERT_TRUE(waited.ok()) << waited.failure();
    EXPECT_EQ(waited.json()["waitFailed"],
              "timed out after 300 ms waiting until the program exits");
    EXPECT_EQ(waited.json()["status"], "running");

    auto ended = tools.run("termemu_open", {{"command", "echo bye"}, {"observe", "none"}});
    // A terminal whose program has ended stays in the registry until it is closed, so its last
    // screen and its exit code can still be read.
    auto exited = tools.run("termemu_snapshot", {{"terminal", 2}, {"waitForExit", true}});
    EXPECT_FALSE(exited.json().contains("waitFailed")) << exited.json().dump();
    EXPECT_EQ(exited.json()["exitCode"], 0);
    EXPECT_EQ(exited.screen(), " 1│bye");
    EXPECT_EQ(exited.shown().substr(0, exited.shown().find(" · ")), "≣ Snapshot terminal 2");

    // a snapshot of another terminal makes it current; a number and its text name one terminal
    EXPECT_TRUE(tools.run("termemu_snapshot", {{"terminal", "1"}}).ok());
    EXPECT_EQ(tools.termemu.registry->all().second, 1u);
    EXPECT_EQ(tools.run("termemu_snapshot", {{"terminal", 2}}).json()["terminal"], "2");
    EXPECT_EQ(tools.termemu.registry->all().second, 2u);
    // An id given as text is read as a number, so the blanks and the plus sign make no difference.
    EXPECT_EQ(tools.run("termemu_snapshot", {{"terminal", " +1 "}}).json()["terminal"], "1");
}

// What tmux shows of `command` at 40×10, one line per row, trailing blank rows left out.
std::string tmux_capture(const std::string& command) {
    auto dir = temporary("tmux");
    std::ofstream(dir / "script") << command;
    auto server = fmt::format("korvel-termemu-{}", std::random_device{}());
    // tmux gets a server name of its own, so that kill-server cannot touch another session, and an
    // empty configuration, so that the user's settings do not matter. The second of sleep lets the
    // script finish printing before the capture. The semicolon before kill-server makes it run
    // even when an earlier step fails.
    auto driver = emulator::testing::open(fmt::format(
        "cd {0} && tmux -L {1} -f /dev/null new-session -d -x 40 -y 10 'bash script' && "
        "sleep 1 && tmux -L {1} capture-pane -p > screen; tmux -L {1} kill-server",
        dir.string(), server));
    EXPECT_TRUE(emulator::testing::exited(*driver));
    std::stringstream screen;
    screen << std::ifstream(dir / "screen").rdbuf();
    std::filesystem::remove_all(dir);
    auto text = screen.str();
    // The capture also holds the unused rows at the bottom as empty lines, while screen_lines
    // drops them, so they must go before the two can be compared.
    while (text.ends_with("\n"))
        text.pop_back();
    return text;
}

TEST(Snapshot, ScreenTextMatchesTmux) {
    Tools tools;
    // Thirty numbers and one more line scroll the ten rows, so that 22 comes out on top. The
    // leading blanks, the blanks in the middle and the tab test how cells are turned back into
    // text.
    std::string command = "seq 1 30; printf '  indented  \\ttab'; exec cat";
    auto opened = tools.run(
        "termemu_open", {{"command", command}, {"rows", 10}, {"columns", 40}, {"waitFor", "tab"}});
    ASSERT_TRUE(opened.ok()) << opened.failure();
    std::string ours;
    std::istringstream lines(tools.run("termemu_snapshot", Json::object()).screen());
    // Cuts each line behind its first bar, so " 1│22" leaves "22". The bar takes several bytes in
    // UTF-8, hence its size is added rather than 1.
    for (std::string line; std::getline(lines, line);)
        ours += (ours.empty() ? "" : "\n") + line.substr(line.find("│") + std::string("│").size());
    EXPECT_EQ(ours, tmux_capture(command));
}

TEST(Manage, ResizesListsAndCloses) {
    Tools tools;
    EXPECT_EQ(tools.run("termemu_list", Json::object()).json().dump(), R"({"terminals":[]})");
    EXPECT_EQ(tools.run("termemu_list", {{"x", 1}}).failure(),
              "invalid termemu_list parameters: x: unknown field `x`, there are no fields");
    EXPECT_EQ(tools.run("termemu_close", Json::object()).failure(), "no terminal is open");

    ASSERT_TRUE(tools.run("termemu_open", {{"command", "exec cat"}}).ok());
    // This program answers the hangup with a clean exit, unlike the cat in terminal 1. Its sleeps
    // are short because a shell runs a trap only after the command in the foreground has ended.
    ASSERT_TRUE(
        tools.run("termemu_open", {{"command", "trap 'exit 0' HUP; while :; do sleep 0.1; done"}})
            .ok());
    // Naming terminal 1 also makes it current again, although terminal 2 was opened later; the
    // calls below that name no terminal depend on this.
    auto resized = tools.run("termemu_resize", {{"rows", 30}, {"columns", 100}, {"terminal", 1}});
    ASSERT_TRUE(resized.ok()) << resized.failure();
    EXPECT_EQ(resized.json()["rows"], 30);
    EXPECT_EQ(resized.json()["columns"], 100);
    EXPECT_EQ(resized.shown().substr(0, resized.shown().find(" · ")),
              "⤢ Resize terminal 1 to 100×30");
    auto quiet =
        tools.run("termemu_resize", {{"rows", "10"}, {"columns", "20"}, {"observe", "none"}});
    ASSERT_TRUE(quiet.ok()) << quiet.failure();
    EXPECT_EQ(quiet.contents().size(), 1u);
    EXPECT_EQ(quiet.json()["columns"], 20);
    // The call names no terminal and gives its size as text, and its title takes a general form
    // without either.
    EXPECT_EQ(quiet.shown().substr(0, quiet.shown().find(" · ")), "⤢ Resize the terminal");
    EXPECT_EQ(tools.run("termemu_resize", {{"rows", 0}, {"columns", 5}}).failure(),
              "rows must be between 1 and 500, and columns between 1 and 1000");
    EXPECT_EQ(tools.run("termemu_resize", {{"rows", 5}}).failure(),
              "invalid termemu_resize parameters: missing field `columns`");

    auto listed = tools.run("termemu_list", Json::object());
    auto terminals = listed.json()["terminals"];
    ASSERT_EQ(terminals.size(), 2u);
    EXPECT_EQ(
        terminals[0].dump(),
        R"({"columns":20,"command":"exec cat","current":true,"rows":10,"status":"running","terminal":"1"})");
    // The key is left out for the other terminals instead of being false.
    EXPECT_FALSE(terminals[1].contains("current"));
    EXPECT_NE(listed.shown().find("2 terminals"), std::string::npos);

    // Closes terminal 1, the current one. cat does not handle the hangup, so the end is reported
    // as a signal and not as an exit code.
    auto closed = tools.run("termemu_close", Json::object());
    ASSERT_TRUE(closed.ok()) << closed.failure();
    EXPECT_EQ(closed.json()["terminal"], "1");
    EXPECT_EQ(closed.json()["status"], "exited");
    EXPECT_EQ(closed.json()["signal"], "SIGHUP");
    EXPECT_NE(closed.shown().find("SIGHUP"), std::string::npos) << closed.shown();
    EXPECT_EQ(tools.run("termemu_close", {{"terminal", 1}}).failure(),
              "terminal `1` does not exist");

    // The trap turned the same hangup into exit 0, so here exitCode stands in the place of signal.
    auto second = tools.run("termemu_close", {{"terminal", "2"}});
    EXPECT_EQ(
        second.json().dump(),
        R"({"command":"trap 'exit 0' HUP; while :; do sleep 0.1; done","exitCode":0,"status":"exited","terminal":"2"})");
    EXPECT_NE(second.shown().find("exited 0"), std::string::npos) << second.shown();
    EXPECT_EQ(tools.run("termemu_list", Json::object()).json().dump(), R"({"terminals":[]})");
}

// What a terminal's program started ends with the terminal, wherever it moved and whether the
// program still runs or not: when the terminal is closed, and when korvel ends.
TEST(Manage, EveryProcessTheProgramStartedEndsWithTheTerminal) {
    struct Escape {
        const char* name;
        const char* command;  // `{}` is the duration of the sleep that escapes
    };
    // Each command leaves a sleep behind in a different way: deaf to the hangup, in a session of
    // its own, or in a process group of its own. The double fork also cuts the tie to its parent.
    // Signalling just the program's own group would miss most of them. The strings are fmt
    // formats, so a further brace in a command would have to be doubled.
    const std::vector<Escape> escapes = {
        {"nohup", "nohup sleep {} >/dev/null 2>&1 &"},
        {"a new session", "setsid -f sleep {}"},
        {"job control", "set -m; sleep {} &"},
        {"a group of its own", "perl -e 'setpgrp(0, 0); exec \"sleep\", \"{}\"' &"},
        {"a double fork",
         "perl -MPOSIX -e 'fork and exit; POSIX::setsid(); fork and exit; exec \"sleep\", \"{}\"'"},
    };
    // The terminal is closed while its program runs, closed after the program has ended, or not
    // closed at all but ended by the shutdown of the registry.
    enum class End { Closed, ClosedAfterItsEnd, Shutdown };
    const std::vector<std::pair<End, const char*>> ends = {
        {End::Closed, "termemu_close"},
        {End::ClosedAfterItsEnd, "termemu_close after the program's end"},
        {End::Shutdown, "korvel's end"}};
    int tag = 0;
    for (const auto& escape : escapes) {
        for (const auto& [end, end_name] : ends) {
            // The tag goes up each round, so that a round looks for its own sleep and not for one
            // from an earlier round.
            auto marker = platform::tests::sleep_marker(++tag);
            auto label = fmt::format("{} ended by {}", escape.name, end_name);
            // A line feed joins the parts because some commands end in an ampersand, after which a
            // semicolon would be a syntax error in the shell. The short sleep gives the process
            // time to move away before ready shows.
            auto text =
                fmt::format(fmt::runtime(escape.command), marker) + "\nsleep 0.2; echo ready";
            // Keeps the program alive for the cases that need it running; without this tail it
            // ends right after the echo.
            if (end != End::ClosedAfterItsEnd) text += "; exec sleep 30";
            // A new fixture each round means the terminal opened here is the only one, so the list
            // below can be read at index 0.
            Tools tools;
            auto opened = tools.run("termemu_open", {{"command", text}, {"waitFor", "ready"}});
            ASSERT_TRUE(opened.ok()) << label << ": " << opened.failure();
            if (end == End::ClosedAfterItsEnd) {
                // ready is printed just before the program ends, so the exit has to be polled for.
                for (auto until = Clock::now() + 5s; Clock::now() < until;) {
                    auto listed = tools.run("termemu_list", Json::object()).json();
                    if (listed["terminals"][0]["status"] == "exited") break;
                    std::this_thread::sleep_for(20ms);
                }
            }
            // The sleep must be alive at this point, or finding none afterwards would prove
            // nothing. After the program's own end it also shows that the sleep outlived the
            // program.
            EXPECT_EQ(platform::tests::marked(marker).size(), 1u) << label;
            auto started = Clock::now();
            if (end == End::Shutdown) {
                // Takes no argument, yet must reach the terminal in this fixture's registry.
                registry::shutdown();
            } else {
                auto closed = tools.run("termemu_close", Json::object());
                EXPECT_TRUE(closed.ok()) << label << ": " << closed.failure();
            }
            EXPECT_LT(Clock::now() - started, 1s) << label;
            EXPECT_EQ(platform::tests::marked(marker), std::vector<int>{}) << label;
            // Ends a sleep that is still there when the check above has failed, so that it does
            // not linger after the test.
            platform::tests::kill_marked(marker);
        }
    }
}

}  // namespace
}  // namespace termemu::tools
