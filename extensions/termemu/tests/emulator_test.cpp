/*
 * Runs real programs (shell commands, python3, vim, bash, less) in an emulator and checks the
 * screen, the status report, the timing and the answers sent back to the program. Most tests open
 * a program, wait for a sign on its screen or in its state, and then look at the details under the
 * emulator's lock. The programs sleep at the end where the test needs them still running, and the
 * waits have deadlines, so a missing sign fails the test and does not hang it.
 */
#include "extensions/termemu/emulator.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "extensions/termemu/input.hpp"
#include "extensions/termemu/tests/emulator_fixture.hpp"

namespace termemu::emulator {
namespace {

using namespace std::chrono_literals;
using testing::exited;
using testing::open;
using testing::shows;
using testing::until;

// The lock is held while the report is built and let go on return; the JSON is a value of its own,
// so tests compare it without the lock.
nlohmann::json report_of(Emulator& emulator) {
    auto guard = emulator.lock();
    return emulator.state().report();
}

TEST(Emulator, ReportsARunningProgramAndHowItEnded) {
    auto cat = open("cat");
    ASSERT_TRUE(cat);
    // Gives a program that fails at once the time to end, so that "running" below means something.
    std::this_thread::sleep_for(100ms);
    // The whole text is compared, so a title, bell count or exit code that does not belong here
    // would fail too. nlohmann's objects sort their keys, which fixes the order.
    EXPECT_EQ(report_of(*cat).dump(),
              R"({"columns":80,"cursor":{"column":1,"row":1,"visible":true},"rows":24,)"
              R"("status":"running"})");
    // The terminal turns the carriage return into a line feed and echoes the line, then cat prints
    // it: "hi" shows twice.
    ASSERT_TRUE(cat->write("hi\r"));
    EXPECT_TRUE(shows(*cat, "hi\nhi"));

    auto exit0 = open("exit 0");
    ASSERT_TRUE(exited(*exit0));
    auto report = report_of(*exit0);
    EXPECT_EQ(report["status"], "exited");
    EXPECT_EQ(report["exitCode"], 0);
    EXPECT_EQ(exit0->write("x").error().message(), "the program has exited");

    // `$$` is the shell's own process id, so the program itself dies of the signal and has no exit
    // code.
    auto killed = open("kill -KILL $$");
    ASSERT_TRUE(exited(*killed));
    report = report_of(*killed);
    EXPECT_EQ(report["signal"], "SIGKILL");
    EXPECT_FALSE(report.contains("exitCode"));

    // Of the three BEL bytes the last one ends the title string and is not a bell, hence the count
    // of 2. The title comes after the bells, so once it is seen they have been read as well.
    auto bells = open(R"(printf '\a\a'; printf '\e]2;hi\a'; exec sleep 5)");
    ASSERT_TRUE(until(*bells, [](State& s) { return s.parser->events().title == "hi"; }));
    report = report_of(*bells);
    EXPECT_EQ(report["bells"], 2);
    EXPECT_EQ(report["title"], "hi");
}

TEST(Emulator, TerminateHangsUpThenKills) {
    // An ignored signal stays ignored across `exec`, so sleep outlives the hangup and the kill has
    // to end it. "ready" is printed after the trap is set; terminating before that could end the
    // shell by the hangup alone.
    auto stubborn = open("trap '' HUP; echo ready; exec sleep 30");
    ASSERT_TRUE(shows(*stubborn, "ready"));
    auto start = Clock::now();
    stubborn->terminate(300ms);
    EXPECT_TRUE(exited(*stubborn));
    EXPECT_EQ(report_of(*stubborn)["signal"], "SIGKILL");
    EXPECT_LT(Clock::now() - start, 2s);

    auto start_done = Clock::now();
    stubborn->terminate(5s);  // already exited: neither kills nor waits
    EXPECT_LT(Clock::now() - start_done, 100ms);
}

TEST(Emulator, ResizesTheScreenBeforeTheTerminal) {
    // The half second leaves time for the resize below to come before `stty` reads the size, which
    // it prints as rows, then columns.
    auto sized = open("sleep 0.5; stty size; exec sleep 5");
    ASSERT_TRUE(sized);
    ASSERT_TRUE(sized->resize(10, 40));
    EXPECT_TRUE(shows(*sized, "10 40"));
    auto report = report_of(*sized);
    EXPECT_EQ(report["rows"], 10);
    EXPECT_EQ(report["columns"], 40);
    EXPECT_EQ(sized->resize(0, 40).error().message(), "rows and columns must be greater than zero");
}

// The pseudo terminals the process has open.
std::size_t open_terminals() {
    std::size_t count = 0;
    // With an error code, a link that cannot be read gives an empty path, which does not count,
    // where the other overload would throw.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(entry.path(), error) == "/dev/ptmx") ++count;
    return count;
}

TEST(Emulator, AnExitedProgramLetsGoOfItsTerminalAndKeepsItsScreen) {
    auto running = open("exec sleep 5");
    ASSERT_TRUE(running);
    // With no time to wait and the program still running, release reports false and leaves the
    // terminal usable, as the resize after it shows.
    EXPECT_FALSE(running->release(0ms)) << "its program still runs";
    EXPECT_TRUE(running->resize(10, 40));

    auto ended = open("printf kept; exit 2");
    ASSERT_TRUE(exited(*ended));
    // Taken before the release, to show below that letting go of the terminal changes nothing in
    // the report.
    auto report = report_of(*ended);
    auto before = open_terminals();
    ASSERT_TRUE(ended->release(1s));
    EXPECT_LT(open_terminals(), before);
    EXPECT_EQ(report_of(*ended), report);
    EXPECT_TRUE(shows(*ended, "kept"));
    EXPECT_EQ(ended->write("x").error().message(), "the program has exited");
    // With the terminal gone a resize still succeeds and changes the screen's size, while a write
    // is refused.
    EXPECT_TRUE(ended->resize(10, 40));
    EXPECT_EQ(report_of(*ended)["rows"], 10);
    // Terminating and releasing once more must do no harm: the second release succeeds even with
    // no time to wait.
    ended->terminate(1s);
    EXPECT_TRUE(ended->release(0ms));
}

TEST(Emulator, RefusesZeroSizesAndReportsAFailedStart) {
    // One Options is used throughout, with a single bad field at a time, so each message can be
    // traced to that field.
    Options options{"true", std::filesystem::temp_directory_path(), {}, 0, 80};
    EXPECT_EQ(Emulator::spawn(options).error().message(), "rows must be greater than zero");
    options.rows = 24;
    options.columns = 0;
    EXPECT_EQ(Emulator::spawn(options).error().message(), "columns must be greater than zero");
    options.columns = 80;
    // `true` exists; it is the working directory that is missing, yet the message names the
    // command.
    options.workdir = "/nonexistent/korvel";
    EXPECT_EQ(Emulator::spawn(options).error().message(),
              "failed to start `true`: No such file or directory");
}

TEST(Emulator, SettleWaitsForQuietOutputAndEndsWhenTheOutputCloses) {
    auto quiet = open("echo go; exec sleep 5");
    ASSERT_TRUE(shows(*quiet, "go"));
    std::atomic<bool> interrupt = false;
    // Quiet time counts from `since`, which lies 200 ms ahead, although "go" was printed earlier.
    // The settle therefore takes about 200 + 150 = 350 ms; the bound of 340 allows for `start`
    // being read a little later than `since`.
    auto since = Clock::now() + 200ms;
    auto start = Clock::now();
    ASSERT_TRUE(quiet->settle(since, 150ms, start + 2s, interrupt));
    EXPECT_GE(Clock::now() - start, 340ms);
    start = Clock::now();
    // Ten seconds of quiet cannot be reached within 300 ms, so the deadline ends the settle, and
    // that still counts as success.
    ASSERT_TRUE(quiet->settle(Clock::now(), 10s, start + 300ms, interrupt));  // the deadline
    EXPECT_LT(Clock::now() - start, 500ms);
    interrupt = true;
    EXPECT_EQ(quiet->settle(Clock::now(), 10s, Clock::now() + 1s, interrupt).error().message(),
              "the call was interrupted");

    auto done = open("true");
    ASSERT_TRUE(exited(*done));
    start = Clock::now();
    interrupt = false;
    // The output is closed and no more can come, so the settle returns at once, not after 10 s of
    // quiet.
    ASSERT_TRUE(done->settle(Clock::now(), 10s, start + 5s, interrupt));
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(Emulator, KeepsAThousandRowsOfScrollbackOfTheMainScreenOnly) {
    auto seq = open("seq 1 2000");
    ASSERT_TRUE(exited(*seq));
    {
        // `back` refers into the emulator's state, so the guard must outlive its use.
        auto guard = seq->lock();
        const auto& back = seq->state().parser->scrollback();
        // Of the 2000 numbers, 1978 to 2000 stay on the screen and 1977 scroll off. The newest
        // 1000 of those are kept, 978 to 1977. An assertion, since `back()` and `front()` need a
        // row to be there.
        ASSERT_EQ(back.size(), 1000u);
        EXPECT_EQ(back.back(), "1977");  // 23 rows stay on screen, then the empty last row
        EXPECT_EQ(back.front(), "978");
    }
    // A hundred lines scroll a 24-row screen, so rows do leave it here, but the alternate screen
    // must keep none of them.
    auto alternate = open(R"(printf '\e[?1049h'; seq 1 100; exec sleep 5)");
    ASSERT_TRUE(shows(*alternate, "100"));
    auto guard = alternate->lock();
    EXPECT_TRUE(alternate->state().parser->alternate_screen());
    EXPECT_TRUE(alternate->state().parser->scrollback().empty());
}

TEST(Emulator, GivesTheProgramAnXtermEnvironment) {
    auto env =
        open("env | grep -E '^(TERM|LINES|COLUMNS)=' | sort | tr '\\n' ' '; echo .", 24, 80, {});
    ASSERT_TRUE(exited(*env));
    EXPECT_TRUE(report_of(*env).contains("exitCode"));
    {
        auto guard = env->lock();
        // The lines are sorted, so COLUMNS or LINES, if set, would come before TERM and break the
        // match. The 21 characters take in the final dot, which shows that nothing follows either.
        EXPECT_EQ(env->state().parser->row_text(0, 0, 80).substr(0, 21), "TERM=xterm-256color .");
    }
    auto overridden = open("env | grep -E '^(TERM|LINES|COLUMNS)=' | sort | tr '\\n' ' '; echo .",
                           24, 80, {{"LINES", "5"}, {"TERM", "dumb"}});
    ASSERT_TRUE(exited(*overridden));
    auto guard = overridden->lock();
    // Variables given by the caller win over the default TERM, and LINES is passed on when asked
    // for; COLUMNS would sort first and is absent.
    EXPECT_EQ(overridden->state().parser->text().substr(0, 19), "LINES=5 TERM=dumb .");
}

// A program in raw mode that writes a query, optionally split over two writes, followed by a
// status report as a sentinel, and prints in hex what came back before the sentinel's answer.
std::string query_program(std::string_view first, std::string_view second, bool status_query) {
    // the status report itself is checked with the attributes query as the sentinel
    std::string_view sentinel = status_query ? "\x1b[c" : "\x1b[5n";
    std::string_view sentinel_answer = status_query ? "\x1b[?1;2c" : "\x1b[0n";
    // Writing each byte as `\xNN` keeps escapes, quotes and backslashes of a query out of reach of
    // both the shell's and Python's quoting.
    auto hex = [](std::string_view bytes) {
        std::string out;
        for (unsigned char c : bytes)
            out += fmt::format("\\x{:02x}", c);
        return out;
    };
    // The script stands in single quotes for the shell, so it uses double quotes only. Raw mode
    // stops the terminal from echoing the answers or holding them back for a line end. The pause
    // lets the two halves arrive in separate reads. The loop ends on the sentinel's answer, which
    // is then cut off: for `ESC [ 0 n` that is `got[:-4]`. Leaving the alternate screen and
    // clearing puts the result on an empty main screen.
    return fmt::format(
        "exec python3 -c 'import os, sys, time, tty\n"
        "tty.setraw(0)\n"
        "os.write(1, b\"{}\")\n"
        "time.sleep(0.1)\n"
        "os.write(1, b\"{}{}\")\n"
        "got = b\"\"\n"
        "while not got.endswith(b\"{}\"): got += os.read(0, 100)\n"
        "os.write(1, b\"\\x1b[?1049l\\x1b[H\\x1b[2J<\" + got[:-{}].hex().encode() + b\">\")\n"
        "time.sleep(5)'",
        hex(first), hex(second), hex(sentinel), hex(sentinel_answer), sentinel_answer.size());
}

TEST(Emulator, AnswersQueriesByteForByte) {
    struct Case {
        std::string first, second;  // the query, maybe split over two writes
        std::string answer;
    };
    // An empty answer means the query must be ignored; the program then prints `<>`. The sentinel
    // is what makes silence testable without waiting for a timeout.
    std::vector<Case> cases = {
        {"\x1b[c", "", "\x1b[?1;2c"},
        {"\x1b[0c", "", "\x1b[?1;2c"},
        {"\x1b[>c", "", "\x1b[>0;276;0c"},
        {"\x1b[5n", "", "\x1b[0n"},
        {"\x1b[3;7H\x1b[6n", "", "\x1b[3;7R"},
        {"\x1b[3;7H\x1b[?6n", "", "\x1b[?3;7R"},
        {"\x1b[?1049h\x1b[9;4H\x1b[6n", "", "\x1b[9;4R"},
        {"\x1b[18t", "", "\x1b[8;24;80t"},
        {"\x1b]10;?\x07", "", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
        {"\x1b]11;?\x1b\\", "", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {"\x1b[1", "8t", "\x1b[8;24;80t"},  // split over two reads
        {"\x1b[1c", "", ""},
        {"\x1b[=c", "", ""},
        {"\x1b]10;rgb:0000/0000/0000\x07", "", ""},
        {"\x1b[7n", "", ""},
    };
    // The programs are all started before the first is checked, so their start-up times and pauses
    // overlap.
    std::vector<std::shared_ptr<Emulator>> running;
    for (const auto& c : cases)
        running.push_back(open(query_program(c.first, c.second, c.first == "\x1b[5n")));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(running[i]);
        std::string hex;
        for (unsigned char b : cases[i].answer)
            hex += fmt::format("{:02x}", b);
        // The brackets make the match exact: `ESC [ 0 n` must show as `<1b5b306e>`, with no byte
        // before or after. The longest answer has 25 bytes, 50 digits, and so fits in one row of
        // 80.
        EXPECT_TRUE(shows(*running[i], "<" + hex + ">"))
            << "case " << i << ": " << running[i]->state().parser->text();
    }
}

TEST(Emulator, OutputPastTheParsersLimitsNeitherEndsNorStallsIt) {
    // Seventeen parameters, one more than `parameter_limit`; the text after them must still be
    // drawn.
    auto styled =
        open(R"(printf '\e[0;1;3;4;7;38;2;10;20;30;48;2;40;50;60;53;9mstyled\e[0m'; exec sleep 5)");
    EXPECT_TRUE(shows(*styled, "styled"));
    // First a repeat with no character before it, then an erase of 2147483640 columns from the
    // tenth: added to column 9, counted from zero, that is past the largest 32-bit `int`.
    auto repeat = open(R"(printf '\e[5b\e[1;10H\e[2147483640Xrepeated'; exec sleep 5)");
    EXPECT_TRUE(shows(*repeat, "repeated"));
}

TEST(Emulator, FollowsTheModesOfRealPrograms) {
    // Without a vimrc, so that the user's own settings cannot change the modes under test.
    auto vim = open("exec vim -u NONE -N");
    ASSERT_TRUE(until(*vim, [](State& s) { return s.parser->alternate_screen(); }));
    ASSERT_TRUE(vim->write(":set mouse=a\r"));
    ASSERT_TRUE(until(*vim, [](State& s) { return s.report().contains("mouse"); }));

    auto bash = open("exec bash --norc -i", 24, 80, {{"PS1", "$ "}});
    ASSERT_TRUE(until(*bash, [](State& s) { return s.parser->modes().bracketed_paste; }));

    // The shell's process id keeps the file name apart from that of other runs. less is not
    // started with `exec`, as the shell has to remove the file afterwards.
    auto less = open("f=/tmp/korvel-termemu-less-$$; seq 1 100 > $f; less $f; rm -f $f");
    // less shows 23 lines above its prompt on 24 rows, so "23" means that the page has been drawn
    // down to its end.
    ASSERT_TRUE(
        until(*less, [](State& s) { return s.parser->alternate_screen() && s.shows("23"); }));
    ASSERT_TRUE(less->write("q"));
    ASSERT_TRUE(until(*less, [](State& s) { return s.exit && !s.parser->alternate_screen(); }));

    auto keys = open(R"(printf '\e[?1h'; exec sleep 5)");
    ASSERT_TRUE(until(*keys, [](State& s) { return s.parser->modes().application_cursor; }));
    // The modes belong to the live parser, so the lock is held while the key is encoded.
    auto guard = keys->lock();
    auto up = input::key_bytes(*input::parse("Up"), keys->state().parser->modes());
    EXPECT_EQ(*up, "\x1bOA");
}

}  // namespace
}  // namespace termemu::emulator
