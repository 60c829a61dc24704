/*
 * Runs terminal code in a child process on a pseudo-terminal and checks from outside what it wrote
 * and which settings it left. In most tests the child writes a marker once it is set up, and the
 * parent waits for that marker before it reads settings, sends input or sends a signal; acting
 * sooner would race the setup. The lambda's return value is compared as the exit code, so
 * different nonzero values tell which step failed. Settings are compared as the text of `stty -g`,
 * mostly against the ones the terminal started with.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/signal_hook.hpp"
#include "platform/terminal.hpp"
#include "platform/tests/pty_child.hpp"
#include "platform/thread.hpp"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using tests::PtyChild;

// Writes straight to the descriptor, past stdio's buffer, so a marker is out before the child
// blocks or dies by a signal. The result is dropped: a failed write shows up as a marker the
// parent never sees.
void say(std::string_view text) {
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Waits for one byte from the test before going on.
void await_go() {
    // The byte's value does not matter. Without canonical mode a single "x" is enough; a terminal
    // left cooked would hold it back until a line feed.
    char byte;
    [[maybe_unused]] auto n = ::read(STDIN_FILENO, &byte, 1);
}

// Splits the colon-separated hexadecimal numbers of `stty -g`: "500:5:bf" gives 0x500, 0x5, 0xbf.
// The first four are the input, output, control and local flags, in that order, which the tests
// rely on when they index the result.
std::vector<unsigned long> fields(const std::string& stty_g) {
    std::vector<unsigned long> out;
    std::stringstream in(stty_g);
    std::string field;
    while (std::getline(in, field, ':'))
        out.push_back(std::stoul(field, nullptr, 16));
    return out;
}

// The search resumes one past the start of each match, so overlapping matches count too: "aa"
// occurs twice in "aaa". The bracketed markers cannot overlap themselves, so for them this is the
// plain number of occurrences.
int count(std::string_view text, std::string_view part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The child holds its raw mode while it waits for the byte, so both `stty` calls see it in force.
// Returning from the lambda destroys the local `raw`, which is what puts the settings back.
TEST(RawModeTest, ClearsExactlyTheListedFlagsAndRestoresTheSavedSettings) {
    PtyChild child(80, 24, [] {
        auto raw = RawMode::enable();
        if (!raw) return 1;
        say("raw");
        await_go();
        return 0;
    });
    const auto& before = child.initial_settings();
    ASSERT_THAT(child.read_until("raw", 5s), ::testing::HasSubstr("raw"));
    auto during = child.stty("-a");
    // The space after "-echo" keeps it from matching "-echoe" or "-echok". With min 1 and time 0 a
    // read waits without limit and returns as soon as one byte is there.
    for (auto off : {"-icanon", "-echo ", "-isig", "-iexten", "-icrnl", "-inlcr", "-igncr", "-ixon",
                     "-ixoff", "-opost", "min = 1;", "time = 0;"})
        EXPECT_THAT(during, ::testing::HasSubstr(off));
    auto was = fields(before);
    auto now = fields(child.stty("-g"));
    ASSERT_EQ(was.size(), now.size());
    // Equality checks both directions: the listed bits are gone and no other bit moved. For
    // example 0x5500 has to become 0x4000, as 0x1000, 0x400 and 0x100 all lie in the mask.
    EXPECT_EQ(now[0], was[0] & ~0x15C0ul);  // iflag without INLCR IGNCR ICRNL IXON IXOFF
    EXPECT_EQ(now[1], was[1] & ~0x1ul);     // oflag without OPOST
    EXPECT_EQ(now[2], was[2]);              // cflag untouched
    // With 0x8A3B before, 0x0A30 has to remain: the mask takes 0x8000, 0x8, 0x2 and 0x1.
    EXPECT_EQ(now[3], was[3] & ~0x800Bul);  // lflag without ISIG ICANON ECHO IEXTEN
    child.write("x");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_EQ(child.stty("-g"), before);
}

TEST(RawModeTest, FailsWithoutATerminal) {
    // /dev/null takes the place of standard input. It is no terminal, so asking for its settings
    // fails with ENOTTY, the error code compared below.
    PtyChild child(80, 24, [] {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        auto raw = RawMode::enable();
        bool ok = !raw && raw.error() == std::errc::inappropriate_io_control_operation;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(child.wait().code, 0);
}

// How the child ends while raw and armed.
enum class End {
    Abort,
    AbortOnAnotherThread,
    // An exception that leaves a thread's function calls std::terminate, which aborts by default,
    // so this end is expected as SIGABRT.
    UncaughtException,
    // Ends by SIGSEGV. The handler cannot run on the stack that has just been used up, which makes
    // this end harder to restore from than an abort.
    StackOverflow,
    StackOverflowOnAnotherThread,
    // This and Hangup are signals the parent sends; the other ends are brought about by the child
    // itself.
    Terminate,
    Hangup
};

// Recurses until the stack runs out (the limit is never reached).
[[gnu::noinline]] int overflow(int depth) {
    // The volatile array keeps about 1 KiB in each frame, and adding `frame[0]` after the call
    // keeps it from being a tail call, which could turn the recursion into a loop that never uses
    // up the stack.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == std::numeric_limits<int>::max()) return 0;
    return overflow(depth + 1) + frame[0];
}

class CrashRestoreTest : public ::testing::TestWithParam<End> {};

TEST_P(CrashRestoreTest, WritesTheBytesOnceAndRestoresTheSettings) {
    End end = GetParam();
    PtyChild child(80, 24, [end] {
        // Neither an abort nor a fatal signal runs the destructors of statics, so settings found
        // restored afterwards were put back by the armed hook and not by this object.
        static auto raw = RawMode::enable();
        if (!raw) return 1;
        arm_crash_restore(Stream::Output, "<restored>");
        say("armed");
        switch (end) {
            case End::Abort:
                await_go();
                std::abort();
            case End::AbortOnAnotherThread:
                await_go();
                // The abort ends the whole process, so the join does not return. Reaching the
                // `return 0` below would give an exit code in place of the expected signal.
                std::thread([] { std::abort(); }).join();
                break;
            case End::UncaughtException:
                await_go();
                std::thread([] { throw std::runtime_error("broken"); }).join();
                break;
            case End::StackOverflow:
                // Threads made by start_detached call this in their trampoline; the main thread
                // makes the call itself, before it overflows.
                signal_hook::guard_thread();
                await_go();
                return overflow(0);
            case End::StackOverflowOnAnotherThread:
                await_go();
                // The stack is 1 MiB, so roughly a thousand frames exhaust it.
                if (!platform::thread::start_detached(1 << 20, [] { overflow(0); })) return 1;
                // The main thread has to stay alive: returning would end the process with an exit
                // code before the other thread overflows. The loop is there because pause returns
                // after a handled signal.
                for (;;)
                    ::pause();
            case End::Terminate:
            case End::Hangup:
                for (;;)
                    ::pause();
        }
        return 0;
    });
    const auto& before = child.initial_settings();
    ASSERT_THAT(child.read_until("armed", 5s), ::testing::HasSubstr("armed"));
    // Children that end by an outside signal sit in pause and read nothing; the others wait in
    // await_go for this byte.
    if (end == End::Terminate)
        child.kill(SIGTERM);
    else if (end == End::Hangup)
        child.kill(SIGHUP);
    else
        child.write("x");
    auto status = child.wait();
    bool overflowed = end == End::StackOverflow || end == End::StackOverflowOnAnotherThread;
    // The hook has to let the signal end the process after restoring, as the status is checked for
    // the signal itself and not for an exit code.
    int expected = end == End::Terminate ? SIGTERM
                   : end == End::Hangup  ? SIGHUP
                   : overflowed          ? SIGSEGV
                                         : SIGABRT;
    EXPECT_EQ(status.signal, expected);
    // Exactly one: a restore that is missing and one that runs twice both fail here.
    EXPECT_EQ(count(child.drain(), "<restored>"), 1);
    EXPECT_EQ(child.stty("-g"), before);
}

// The parameterised tests are registered under "Ends/CrashRestoreTest", so the plain tests below
// can use the same suite name without a clash.
INSTANTIATE_TEST_SUITE_P(Ends, CrashRestoreTest,
                         ::testing::Values(End::Abort, End::AbortOnAnotherThread,
                                           End::UncaughtException, End::StackOverflow,
                                           End::StackOverflowOnAnotherThread, End::Terminate,
                                           End::Hangup));

// Every other signal whose default action ends the process gives the terminal back first, and
// still ends it.
class EndingSignalTest : public ::testing::TestWithParam<int> {};

// The child does nothing but wait, so the signal from the parent is the one thing that can end it.
TEST_P(EndingSignalTest, RestoresTheSettingsAndEndsByTheSignal) {
    int signal = GetParam();
    PtyChild child(80, 24, [] {
        static auto raw = RawMode::enable();
        if (!raw) return 1;
        arm_crash_restore(Stream::Output, "<restored>");
        say("armed");
        for (;;)
            ::pause();
        return 0;
    });
    const auto& before = child.initial_settings();
    ASSERT_THAT(child.read_until("armed", 5s), ::testing::HasSubstr("armed"));
    // Shows that raw mode really changed something; without this the comparison at the end would
    // also pass if the settings had never been touched.
    ASSERT_NE(child.stty("-g"), before);
    child.kill(signal);
    EXPECT_EQ(child.wait().signal, signal);
    EXPECT_EQ(count(child.drain(), "<restored>"), 1);
    EXPECT_EQ(child.stty("-g"), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGSYS, SIGTRAP,
                                           SIGVTALRM, SIGPROF, SIGPWR, SIGSTKFLT, SIGIO, SIGRTMIN,
                                           SIGRTMAX),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Gives "USR1" for SIGUSR1 but null for the real-time signals, which
                             // have no fixed abbreviation. The two used here get names by hand,
                             // since a test name has to be unique and made of letters, digits or
                             // underscores.
                             const char* name = ::sigabbrev_np(info.param);
                             return name                     ? std::string(name)
                                    : info.param == SIGRTMIN ? std::string("RTMIN")
                                                             : std::string("RTMAX");
                         });

// Disarming takes away the bytes but not the ending: the child must still die by SIGABRT, with
// nothing of the armed text in its output.
TEST(CrashRestoreTest, DisarmedWritesNothing) {
    PtyChild child(80, 24, [] {
        static auto raw = RawMode::enable();
        arm_crash_restore(Stream::Output, "<restored>");
        disarm_crash_restore();
        say("disarmed");
        await_go();
        std::abort();
        return 0;
    });
    ASSERT_THAT(child.read_until("disarmed", 5s), ::testing::HasSubstr("disarmed"));
    child.write("x");
    EXPECT_EQ(child.wait().signal, SIGABRT);
    EXPECT_THAT(child.drain(), ::testing::Not(::testing::HasSubstr("<restored>")));
}

// A prompt's screen on standard error, in key mode: an end by signal writes its bytes there, once,
// and puts the settings back.
TEST(CrashRestoreTest, APromptsScreenComesBackOnItsStream) {
    PtyChild child(80, 24, [] {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);  // what reaches the terminal came through standard error
        static auto keys = KeyMode::enable();
        if (!keys) return 1;
        arm_crash_restore(Stream::Error, "<restored>");
        // Not `say`, which writes to standard output and would now end up in /dev/null, leaving
        // the parent to wait for the marker in vain.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, "armed", 5);
        for (;;)
            ::pause();
        return 0;
    });
    const auto& before = child.initial_settings();
    ASSERT_THAT(child.read_until("armed", 5s), ::testing::HasSubstr("armed"));
    // Key mode must have changed the settings, or the final comparison would prove nothing.
    ASSERT_NE(child.stty("-g"), before);
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait().signal, SIGTERM);
    EXPECT_EQ(count(child.drain(), "<restored>"), 1);
    EXPECT_EQ(child.stty("-g"), before);
}

TEST(SignalHookTest, EveryJoinedActionRunsOnceBeforeTheDefaultAction) {
    PtyChild child(80, 24, [] {
        // The actions run while a signal is being handled, so they keep to write(2), which is
        // allowed there; printf is not.
        signal_hook::join([]() noexcept { say("<first>"); });
        signal_hook::join([]() noexcept { say("<second>"); });
        say("joined");
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_THAT(child.read_until("joined", 5s), ::testing::HasSubstr("joined"));
    child.kill(SIGQUIT);
    EXPECT_EQ(child.wait().signal, SIGQUIT);
    auto out = child.drain();
    EXPECT_EQ(count(out, "<first>"), 1);
    EXPECT_EQ(count(out, "<second>"), 1);
    // The actions run in the order they joined.
    EXPECT_LT(out.find("<first>"), out.find("<second>"));
}

// Reads keys until "q", then tells how often the process continued after a stop. The test sends
// "q" with a line feed, which a terminal left cooked needs before a read returns.
int serve_until_quit() {
    // A signal handler that runs during the read can make it fail with EINTR. `byte` then still
    // holds its earlier value, which was not "q", so the loop reads again; any other error ends
    // with code 1.
    for (char byte = 0; byte != 'q';)
        if (::read(STDIN_FILENO, &byte, 1) < 0 && errno != EINTR) return 1;
    say("<continued " + std::to_string(continued()) + ">");
    return 0;
}

// The child leads its session, so its process group is orphaned (korvel run by `exec` as the
// command of a tmux window or of `ssh -t`): the kernel would drop a stop, and a request to stop
// leaves the terminal as it is, however many come with continues.
TEST(SuspendTest, AStopThatCannotHappenKeepsTheTerminal) {
    // Zero pairs sends a lone stop; fifty sends stops each followed at once by a continue.
    for (int pairs : {0, 50}) {
        SCOPED_TRACE(pairs);
        PtyChild child(80, 24, [] {
            static auto raw = RawMode::enable();
            if (!raw) return 1;
            arm_suspend(*raw, "<left>", "<back>");
            say("armed");
            return serve_until_quit();
        });
        ASSERT_THAT(child.read_until("armed", 5s), ::testing::HasSubstr("armed"));
        auto raw = child.stty("-g");
        if (pairs == 0) child.kill(SIGTSTP);
        for (int i = 0; i < pairs; ++i) {
            child.kill(SIGTSTP);
            child.kill(SIGCONT);
        }
        // The test expects that nothing happens, so there is no marker to wait for; the pause
        // gives a wrong reaction time to show.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(child.stty("-g"), raw);
        child.write("q\n");
        auto out = child.read_until("<continued", 5s);
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("<left>")));
        EXPECT_THAT(out, ::testing::HasSubstr("<continued 0>"));
        // Expected raw even after the exit, which holds only while the child leaves without
        // destroying its static `raw`, as that would put the first settings back.
        EXPECT_EQ(child.stty("-g"), raw);
    }
}

// A job in the terminal's foreground, as a shell runs it: a stop gives the terminal back and
// stops it, a continue takes the terminal again, and quick pairs of both end running with the
// terminal taken.
TEST(SuspendTest, AJobStopsWithTheTerminalGivenBackAndContinuesWithItTaken) {
    // The child plays the shell: it forks the job, makes it the foreground group and waits for it.
    // Both processes call setpgid, since either may run first and the group has to exist before
    // the terminal is handed to it.
    PtyChild child(80, 24, [] {
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            // Until the shell side has handed over the terminal, the job is in the background,
            // where changing the settings would raise SIGTTOU and stop it.
            while (::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
                std::this_thread::sleep_for(1ms);
            static auto raw = RawMode::enable();
            // The job leaves by `_exit`, here and below, so that it never returns into the code
            // that belongs to the process it was forked from.
            if (!raw) ::_exit(1);
            arm_suspend(*raw, "<left>", "<back>");
            // The full stop marks the end of the number. The parent reads up to it and so has
            // every digit: from "armed 4711." it takes the text after "armed ", and stoi stops at
            // the stop.
            say("armed " + std::to_string(::getpid()) + ".");
            std::fflush(nullptr);
            ::_exit(serve_until_quit());
        }
        ::setpgid(job, job);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, job);
        int status = 0;
        // Without WUNTRACED the call reports the job's end and not its stops, so the shell side
        // stays here while the job is stopped and continued.
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        // 2 stands for a job ended by a signal, apart from the job's own 0 and 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    });
    auto armed = child.read_until(".", 5s);
    ASSERT_THAT(armed, ::testing::HasSubstr("armed "));
    pid_t job = std::stoi(armed.substr(armed.find("armed ") + 6));
    auto raw = child.stty("-g");
    ::kill(job, SIGTSTP);
    // The settings are compared as soon as these bytes arrive, so the check is reliable only if
    // the settings are given back before the bytes go out. The same holds for "<back>" and the raw
    // settings below.
    EXPECT_THAT(child.read_until("<left>", 5s), ::testing::HasSubstr("<left>"));
    EXPECT_EQ(child.stty("-g"), child.initial_settings());
    ::kill(job, SIGCONT);
    EXPECT_THAT(child.read_until("<back>", 5s), ::testing::HasSubstr("<back>"));
    EXPECT_EQ(child.stty("-g"), raw);
    // Sent without waiting in between, so stops and continues overlap. What counts is the state at
    // the end, not each step.
    for (int i = 0; i < 50; ++i) {
        ::kill(job, SIGTSTP);
        ::kill(job, SIGCONT);
    }
    // A continue that comes while the kernel hands the stop to its handler is taken before the
    // handler begins and cannot cancel the stop; the shell's `fg` sends one more.
    std::this_thread::sleep_for(300ms);
    ::kill(job, SIGCONT);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(child.stty("-g"), raw);
    child.write("q\n");
    auto out = child.read_until("<continued", 5s);
    // No number is expected here: a signal that is already pending is not queued again, so how
    // many of the fifty continues are seen depends on timing.
    EXPECT_THAT(out, ::testing::HasSubstr("<continued"));
    EXPECT_EQ(child.wait().code, 0);
}

// A window of 0 by 0 is passed on as a size, not turned into an error; tty_size treats the same
// window as none.
TEST(ConsoleSizeTest, ReportsTheWindowAsTheTerminalGivesIt) {
    for (auto [columns, rows] : {std::pair{120, 30}, std::pair{0, 0}}) {
        PtyChild child(columns, rows, [] {
            auto size = console_size();
            if (!size) return 1;
            // The full stop closes the second number, so "size 120 30." cannot match a window with
            // 300 rows.
            std::printf("size %u %u.", size->columns, size->rows);
            return 0;
        });
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_THAT(child.drain(), ::testing::HasSubstr("size " + std::to_string(columns) + " " +
                                                        std::to_string(rows) + "."));
    }
}

// The child reads "abc", has a waiting read stopped, then reads once more after the stop. Each
// failed step returns its own code.
TEST(ReaderTest, ReadsInputAndStopsAWaitingReadLeavingTheRestInTheTty) {
    PtyChild child(80, 24, [] {
        auto raw = RawMode::enable();
        auto reader = Reader::open();
        if (!raw || !reader) return 1;
        say("ready");
        char buffer[64];
        auto got = (*reader)->read(buffer);
        if (!got || std::string_view(buffer, *got) != "abc") return 2;
        std::thread stopper([r = *reader] {
            std::this_thread::sleep_for(100ms);
            r->stop();
        });
        auto waiting = std::chrono::steady_clock::now();
        // The parent writes nothing until it sees "stopped", so stop() alone can end this read,
        // and it does so with 0 bytes.
        got = (*reader)->read(buffer);
        auto waited = std::chrono::steady_clock::now() - waiting;
        stopper.join();
        if (!got || *got != 0) return 3;
        if (waited > 150ms) return 4;  // 100 ms until the stop, then at most 50 ms
        say("stopped");
        std::this_thread::sleep_for(200ms);  // "left" arrives meanwhile
        // The stop lasts: this read gives 0 although input is waiting, and must not take it.
        got = (*reader)->read(buffer);
        if (!got || *got != 0) return 5;
        auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // An error gives -1, which as a length would become a huge number; it is turned into an
        // empty view instead.
        if (std::string_view(buffer, n > 0 ? n : 0) != "left") return 6;
        return 0;
    });
    ASSERT_THAT(child.read_until("ready", 5s), ::testing::HasSubstr("ready"));
    child.write("abc");
    ASSERT_THAT(child.read_until("stopped", 5s), ::testing::HasSubstr("stopped"));
    child.write("left");
    EXPECT_EQ(child.wait().code, 0);
}

// The end of input gives the same 0 as a stopped read, so the result alone does not tell the two
// apart.
TEST(ReaderTest, TheEndOfInputReadsAsZero) {
    PtyChild child(80, 24, [] {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        auto reader = Reader::open();
        char buffer[16];
        auto got = (*reader)->read(buffer);
        return got && *got == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.wait().code, 0);
}

TEST(KeyModeTest, TakesKeysOneByOneKeepsOutputProcessingAndRestores) {
    PtyChild child(80, 24, [] {
        auto keys = KeyMode::enable();
        if (!keys) return 1;
        say("keys\n");
        char buffer[8];
        auto started = std::chrono::steady_clock::now();
        auto none = read_keys(buffer);
        auto waited = std::chrono::steady_clock::now() - started;
        // With no key pressed, read_keys gives 0 bytes after a while. The lower bound shows that
        // it waited, and the wide upper one leaves room for a slow machine.
        if (!none || *none != 0 || waited < 90ms || waited > 1s) return 2;
        say("waited");
        std::string got;
        // A wait that ran out gives 0 bytes and is no error, so the child keeps asking until a key
        // comes.
        while (got.empty()) {
            auto n = read_keys(buffer);
            if (!n) return 3;
            got.append(buffer, *n);
        }
        return got == "a" ? 0 : 4;
    });
    const auto& before = child.initial_settings();
    // Output processing stays on: the line feed arrives as CR LF.
    ASSERT_THAT(child.read_until("keys\r\n", 5s), ::testing::HasSubstr("keys\r\n"));
    auto during = child.stty("-a");
    // The line feed before "opost" and the space before "onlcr" keep "-opost" and "-onlcr" from
    // matching.
    for (auto off : {"-icanon", "-echo ", "-isig", "-iexten", "-icrnl", "-inlcr", "-ixon",
                     "min = 1;", "time = 0;", "\nopost", " onlcr"})
        EXPECT_THAT(during, ::testing::HasSubstr(off));
    auto was = fields(before);
    auto now = fields(child.stty("-g"));
    ASSERT_EQ(was.size(), now.size());
    // A narrower mask than raw mode's: 0x5500 becomes 0x5000 here, so IXOFF (0x1000) stays, while
    // raw mode would leave 0x4000.
    EXPECT_EQ(now[0], was[0] & ~0x540ul);   // iflag without INLCR ICRNL IXON
    EXPECT_EQ(now[1], was[1]);              // oflag untouched
    EXPECT_EQ(now[3], was[3] & ~0x800Bul);  // lflag without ISIG ICANON ECHO IEXTEN
    ASSERT_THAT(child.read_until("waited", 5s), ::testing::HasSubstr("waited"));
    child.write("a");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_EQ(child.stty("-g"), before);
}

// Lines are still gathered by the terminal, but Ctrl-C is made an extra end-of-line character and
// signals are off. It therefore arrives as byte 3 and completes the line, where it would otherwise
// raise SIGINT.
TEST(EchoTest, HidesTheLineAndEndsItAtCtrlC) {
    PtyChild child(80, 24, [] {
        auto echo = Echo::disable();
        if (!echo) return 1;
        say("hidden");
        char buffer[64];
        auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // The ending character is part of what is read, so four bytes come back without any line
        // feed having been sent.
        return n > 0 && std::string_view(buffer, n) == "sec\x03" ? 0 : 2;
    });
    const auto& before = child.initial_settings();
    ASSERT_THAT(child.read_until("hidden", 5s), ::testing::HasSubstr("hidden"));
    auto during = child.stty("-a");
    for (auto part : {" icanon", "-echo ", "-isig", "eol = ^C;"})
        EXPECT_THAT(during, ::testing::HasSubstr(part));
    child.write("sec\x03");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_THAT(child.drain(), ::testing::Not(::testing::HasSubstr("sec")));
    EXPECT_EQ(child.stty("-g"), before);
}

// Standard input and output lead to /dev/null, so the size cannot come from them. The answer goes
// to standard error, which is still the terminal.
TEST(TtySizeTest, MeasuresTheControllingTerminal) {
    for (auto [columns, rows] : {std::pair{120, 30}, std::pair{0, 0}}) {
        PtyChild child(columns, rows, [] {
            int null = ::open("/dev/null", O_RDWR);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO})
                ::dup2(null, fd);
            auto size = tty_size();
            if (size)
                std::fprintf(stderr, "size %u %u.", size->columns, size->rows);
            else
                std::fprintf(stderr, "none.");
            return 0;
        });
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_THAT(child.drain(),
                    ::testing::HasSubstr(columns ? "size " + std::to_string(columns) + " " +
                                                       std::to_string(rows) + "."
                                                 : std::string("none.")));
    }
}

TEST(WriteOutputTest, WritesEveryByteThroughPartialWrites) {
    // More than a terminal's buffer holds, so that the writes come back short while the reader
    // here is slow.
    PtyChild child(80, 24, [] {
        std::string bytes(1 << 20, 'x');
        bytes += "END";
        return write_output(bytes) ? 0 : 1;
    });
    // Leaves the child time to fill the terminal's buffer before anything is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto got = child.read_until("END", std::chrono::milliseconds(10000));
    std::string expected(1 << 20, 'x');
    expected += "END";
    // Comparing the whole text catches bytes lost or sent twice at the seam of two writes. It
    // holds no line feed, so output processing leaves it unchanged.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(child.wait().code, 0);
}

// Writing to a closed descriptor fails with EBADF, and trying again could never succeed, so the
// loop has to give up and report it.
TEST(WriteOutputTest, AFailedWriteEndsTheLoopWithItsError) {
    PtyChild child(80, 24, [] {
        ::close(STDOUT_FILENO);
        return write_output("x") ? 1 : 0;
    });
    EXPECT_EQ(child.wait().code, 0);
}

// korvel ignores them, so that its own writes fail as values; a program it starts gets the
// default back and ends at the file-size limit as it would anywhere else.
TEST(WriteSignalsTest, IgnoredHereAndDefaultInChildren) {
    // Changes the test process itself, and the signals stay ignored for tests that run later in
    // it.
    ignore_write_signals();
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << signal;
    }
    // A writable array, as mkdtemp replaces the X's in place.
    char folder[] = "/tmp/korvel-signals-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    process::Command command;
    command.program = "/bin/sh";
    // 100000 bytes exceed the limit, so SIGXFSZ ends `head`, and the shell reports 128 plus the
    // signal's number: 153 where that is 25. An ignored signal stays ignored across exec, so
    // without the reset in spawn `head` would see a failed write and exit with its own error code.
    command.arguments = {"-c", "ulimit -f 1; head -c 100000 /dev/zero > big; echo $?"};
    command.directory = folder;
    command.output = process::Stdio::Pipe;
    auto child = process::Child::spawn(command);
    ASSERT_TRUE(child);
    std::string output;
    char buffer[256];
    auto deadline = process::Clock::now() + 30s;
    while (auto got = child->output->read(buffer, deadline)) {
        // Zero bytes is the end of the output; an error or the passed deadline ends the loop
        // through its condition.
        if (*got == 0) break;
        output.append(buffer, *got);
    }
    // The shell itself ends normally, as its last command is the `echo`.
    EXPECT_EQ(child->wait(), (process::ExitStatus{0, std::nullopt}));
    EXPECT_EQ(output, std::to_string(128 + SIGXFSZ) + "\n") << "head ended by SIGXFSZ";
    ::unlink((std::string(folder) + "/big").c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace platform::terminal
