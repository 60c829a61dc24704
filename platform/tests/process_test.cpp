/*
 * Starts real programs, mostly short shell scripts, through Child::spawn and run_attached and
 * checks their pipes, deadlines, exit statuses, environment and descriptors, and what happens to
 * whole process groups. shell() builds the usual command with its output piped, read_all() drains
 * a pipe within a bounded time, and gone() looks a process up in /proc. Tests of what happens when
 * this process itself ends run their steps in a PtyChild, which prints the id to watch; the test
 * then ends that child and polls until the watched process is gone.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/tests/pty_child.hpp"

namespace platform::process {
namespace {

using namespace std::chrono_literals;

Command shell(std::string script) {
    Command command;
    command.program = "/bin/sh";
    command.arguments = {"-c", std::move(script)};
    command.output = Stdio::Pipe;
    return command;
}

// Everything the pipe delivers until its end, within a bounded time.
std::string read_all(Pipe& pipe) {
    // The deadline is set once for the whole text and not per read, so a child that trickles
    // output cannot stretch it.
    std::string text;
    std::array<char, 4096> buffer;
    auto deadline = Clock::now() + 10s;
    for (;;) {
        auto got = pipe.read(buffer, deadline);
        if (!got) {
            ADD_FAILURE() << got.error().message();
            return text;
        }
        if (*got == 0) return text;
        text.append(buffer.data(), *got);
    }
}

// Whether the process is gone (a zombie counts as gone: it runs no more).
bool gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // No entry in /proc means that the process has ended and been reaped.
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows the last closing parenthesis and a blank; searching from the end
    // copes with a command name that holds parentheses.
    auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

TEST(Process, PipesInputThroughToOutput) {
    Command command;
    command.program = "cat";  // found in PATH
    command.input = Stdio::Pipe;
    command.output = Stdio::Pipe;
    auto child = Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    std::string data(200'000, 'x');  // more than a pipe holds: the write must wait for cat
    data += "end";
    std::string received;
    // cat stops reading when its own output pipe is full. Were the 200,003 bytes written and read
    // on one thread, both sides would wait for each other until the deadline.
    std::thread reader([&] { received = read_all(*child->output); });
    ASSERT_TRUE(child->input->write(data, Clock::now() + 10s));
    // cat ends only when its input ends; with the pipe left open, the reader would wait until its
    // deadline.
    child->input->close();
    reader.join();
    EXPECT_EQ(received, data);
    EXPECT_EQ(child->wait(), (ExitStatus{0, std::nullopt}));
}

TEST(Process, AWakeupEndsBlockedReadsAndWritesFromAnotherThread) {
    // sleep neither reads its input nor prints, so a read blocks at once and a write blocks as
    // soon as the pipe is full.
    Command command = shell("sleep 30");
    command.input = Stdio::Pipe;
    auto child = Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    auto wakeup = Wakeup::make();
    ASSERT_TRUE(wakeup);
    EXPECT_FALSE(wakeup->signalled());
    // The jthread is declared after `wakeup` and so is joined before it is destroyed, also when an
    // assertion leaves the test early.
    std::jthread waker([&] {
        std::this_thread::sleep_for(100ms);
        wakeup->signal();
    });
    std::array<char, 16> buffer{};
    auto started = Clock::now();
    // No deadline is given, so the wake-up alone can end this read.
    auto got = child->output->read(buffer, std::nullopt, &*wakeup);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::errc::operation_canceled);
    EXPECT_LT(Clock::now() - started, 5s);
    // it stays signalled: a write that fills the pipe ends at once as well
    auto put = child->input->write(std::string(1 << 20, 'x'), std::nullopt, &*wakeup);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), std::errc::operation_canceled);
    EXPECT_TRUE(wakeup->signalled());
}

TEST(Process, PeeksAtTheExitWithoutReaping) {
    auto child = Child::spawn(shell("exec 1>&-; exit 3"));
    ASSERT_TRUE(child);
    // exited() waits for the end but leaves the status to be collected, so peek_status() and later
    // wait() both still find it.
    ASSERT_TRUE(child->exited(Clock::now() + 5s).value_or(false));
    EXPECT_EQ(child->peek_status().value(), (ExitStatus{3, std::nullopt}));
    EXPECT_TRUE(child->group_alive());  // the zombie still holds the group
    EXPECT_EQ(child->wait().value(), (ExitStatus{3, std::nullopt}));

    auto killed = Child::spawn(shell("sleep 30"));
    ASSERT_TRUE(killed);
    // A child that still runs is no error: the call succeeds and holds an empty status.
    EXPECT_EQ(killed->peek_status().value(), std::nullopt);
    killed->kill();
    // A kill takes effect a moment later, so the status is looked at only after the end has been
    // seen.
    ASSERT_TRUE(killed->exited(Clock::now() + 5s).value_or(false));
    EXPECT_EQ(killed->peek_status().value(), (ExitStatus{std::nullopt, SIGKILL}));
}

TEST(Process, NamesSignals) {
    EXPECT_EQ(signal_name(SIGTERM), "TERM");
    EXPECT_EQ(signal_name(SIGKILL), "KILL");
    EXPECT_EQ(signal_name(1000), std::nullopt);
}

TEST(Process, ReportsExitCodesAndSignals) {
    struct Case {
        std::string script;
        ExitStatus status;
        std::string described;
    };
    // $$ is the shell's own id, so the last two scripts die of a signal and have no exit code.
    const Case cases[] = {
        {"exit 0", {0, std::nullopt}, "exit status 0"},
        {"exit 3", {3, std::nullopt}, "exit status 3"},
        {"kill -SEGV $$", {std::nullopt, SIGSEGV}, "signal SIGSEGV"},
        {"kill -KILL $$", {std::nullopt, SIGKILL}, "signal SIGKILL"},
    };
    for (const auto& c : cases) {
        auto child = Child::spawn(shell(c.script));
        ASSERT_TRUE(child);
        auto status = child->wait(Clock::now() + 10s);
        ASSERT_TRUE(status) << c.script;
        EXPECT_EQ(*status, c.status) << c.script;
        EXPECT_EQ(describe(*status), c.described);
        // A signalled child has no code, and an empty optional does not equal 0, so success is
        // expected for code 0 alone.
        EXPECT_EQ(status->success(), c.status.code == 0);
        // The system hands out an exit status once, so the second answer has to come from what the
        // child object kept.
        EXPECT_EQ(child->wait(), *status) << "a second wait answers the same";
    }
    // 200 has no signal name, so the description falls back to the number.
    EXPECT_EQ(describe({std::nullopt, 200}), "signal 200");
}

TEST(Process, ReadAndWaitStopAtTheirDeadlines) {
    auto child = Child::spawn(shell("sleep 30"));
    ASSERT_TRUE(child);
    std::array<char, 16> buffer;
    auto start = Clock::now();
    auto got = child->output->read(buffer, start + 50ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::errc::timed_out);
    auto waited = child->wait(Clock::now() + 50ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), std::errc::timed_out);
    // The second deadline is set after the first has passed, so the two waits of 50ms add up to at
    // least 100ms.
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_LT(Clock::now() - start, 5s);

    child->kill();
    EXPECT_EQ(child->wait(Clock::now() + 10s), (ExitStatus{std::nullopt, SIGKILL}));
}

TEST(Process, KillReachesTheWholeGroup) {
    // The shell prints the id of its background sleep and then waits for it, so both are alive
    // when the kill comes.
    auto child = Child::spawn(shell("sleep 30 & echo $!; wait"));
    ASSERT_TRUE(child);
    std::string line;
    std::array<char, 64> buffer;
    // A pipe may deliver the number in pieces; it is complete once the line feed has arrived.
    while (line.find('\n') == std::string::npos) {
        auto got = child->output->read(buffer, Clock::now() + 10s);
        ASSERT_TRUE(got && *got > 0);
        line.append(buffer.data(), *got);
    }
    int grandchild = std::stoi(line);
    EXPECT_FALSE(gone(grandchild));
    child->kill();
    ASSERT_TRUE(child->wait(Clock::now() + 10s));
    // wait() reaps the shell only. The sleep is no child of this process and ends in its own time,
    // so it is polled for.
    auto deadline = Clock::now() + 10s;
    while (!gone(grandchild) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(gone(grandchild));
}

TEST(Process, AnAttachedProgramSharesThisProcessGroup) {
    auto folder =
        std::filesystem::temp_directory_path() / ("korvel-attached-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto file = folder / "group";
    // The fifth field of stat is the process group. Cutting at blanks works here because the
    // shell's name holds none. The number goes through a file, as an attached program has no
    // output pipe to read.
    Command command = shell("cut -d' ' -f5 /proc/$$/stat > '" + file.string() + "'; exit 4");
    command.output = Stdio::Inherit;
    auto status = run_attached(command);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{4, std::nullopt}));
    std::ifstream in(file);
    int group = 0;
    in >> group;
    EXPECT_EQ(group, ::getpgrp());
    std::filesystem::remove_all(folder);
}

TEST(Process, DroppingARunningChildEndsIt) {
    int pid = 0;
    {
        auto child = Child::spawn(shell("sleep 30"));
        ASSERT_TRUE(child);
        pid = child->id();
    }
    // There is no polling here: the child must already have ended when its destructor returns.
    EXPECT_TRUE(gone(pid));
}

TEST(Process, WritingToAChildThatStoppedReadingFailsWithoutASignal) {
    // The shell closes its input and exits, and the wait below makes sure of it, so no reader is
    // left when the write starts. Such a write raises SIGPIPE by default, which would end the test
    // process.
    Command command = shell("exec 0<&-; exit 0");
    command.input = Stdio::Pipe;
    auto child = Child::spawn(command);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait(Clock::now() + 10s));
    auto written = child->input->write(std::string(100'000, 'x'), Clock::now() + 10s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

TEST(Process, AppliesEnvironmentDirectoryAndNullStreams) {
    auto folder =
        std::filesystem::temp_directory_path() / ("process_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // ${KORVEL_B-unset} prints "unset" only for a variable that does not exist, so one that is
    // merely empty would show. cat ends at once on the null input.
    Command command = shell("echo \"$KORVEL_A|${KORVEL_B-unset}|$(pwd)\"; cat; echo oops >&2");
    // The later of two entries for a name wins, and an entry without a value removes the variable,
    // here one that this process holds while it spawns.
    command.environment = {
        {"KORVEL_A", "first"}, {"KORVEL_A", "second"}, {"KORVEL_B", std::nullopt}};
    command.directory = folder;
    command.input = Stdio::Null;
    command.error = Stdio::Null;
    ::setenv("KORVEL_B", "inherited", 1);
    auto child = Child::spawn(command);
    ::unsetenv("KORVEL_B");
    ASSERT_TRUE(child);
    // A stream that is not piped leaves its member empty.
    EXPECT_FALSE(child->input);
    EXPECT_FALSE(child->error);
    EXPECT_EQ(read_all(*child->output), "second|unset|" + folder.string() + "\n");
    EXPECT_TRUE(child->wait(Clock::now() + 10s)->success());
    std::filesystem::remove_all(folder);
}

TEST(Process, KeepsDescriptorsOfThisProcessOutOfTheChild) {
    // dup2 leaves close-on-exec off; 77 is above what the child opens itself
    int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int leaked = ::dup2(opened, 77);
    ::close(opened);
    ASSERT_EQ(leaked, 77);
    auto child = Child::spawn(shell("ls /proc/$$/fd"));
    ::close(leaked);
    ASSERT_TRUE(child);
    auto listed = read_all(*child->output);
    // $$ makes ls list the shell's descriptors and not its own. The line feeds on both sides keep
    // 77 from matching inside a longer number such as 177.
    EXPECT_THAT(listed, testing::Not(testing::HasSubstr("\n" + std::to_string(leaked) + "\n")));
    EXPECT_THAT(listed, testing::StartsWith("0\n1\n2\n"));
}

TEST(Process, HandsExtraPipesToTheChildAtDescriptorsThreeAndFourAlone) {
    Command command = shell("read -r line <&3; printf '%s!' \"$line\" >&4; ls /proc/$$/fd");
    // The position decides the descriptor: the first pipe becomes 3 and the second 4. The names
    // speak from the child's side, so this process writes to extra[0] and reads from extra[1].
    command.extra = {Extra::ChildReads, Extra::ChildWrites};
    auto child = Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_EQ(child->extra.size(), 2u);
    ASSERT_TRUE(child->extra[0].write("hello\n", Clock::now() + 10s));
    // ls inherits descriptor 4 from the shell, so this read ends only after both have ended; the
    // short listing waits in the output pipe meanwhile.
    EXPECT_EQ(read_all(child->extra[1]), "hello!");
    EXPECT_EQ(read_all(*child->output), "0\n1\n2\n3\n4\n");
    EXPECT_TRUE(child->wait(Clock::now() + 10s)->success());
}

TEST(Process, FailsToSpawnAMissingProgram) {
    Command command;
    command.program = "/nonexistent/program";
    auto child = Child::spawn(command);
    // That the program cannot be run comes back from spawn itself, not as an exit status of the
    // child.
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(Process, RefusesCommandTextHoldingNulBeforeAnythingStarts) {
    auto folder =
        std::filesystem::temp_directory_path() / ("process_nul_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto made = folder / "made";
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::function<void(Command&)> change;
        std::string message;
    };
    // The s suffix keeps the NUL and what follows it. A plain literal would end at the NUL, and
    // the case would hold harmless text.
    const Case cases[] = {
        {"program", [](Command& c) { c.program = "/bin/sh\0.bak"s; },
         "the program name contains a NUL byte"},
        {"argument", [](Command& c) { c.arguments[1] += "\0; rm -rf x"s; },
         "an argument contains a NUL byte"},
        {"directory", [&](Command& c) { c.directory = folder.string() + "\0x"s; },
         "the working directory contains a NUL byte"},
        {"variable name",
         [](Command& c) {
             c.environment = {{"KORVEL_A\0B"s, "v"}};
         },
         "an environment variable contains a NUL byte"},
        {"variable value",
         [](Command& c) {
             c.environment = {{"KORVEL_A", "v\0w"s}};
         },
         "an environment variable contains a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The command is valid before `change` spoils one part of it, so the refusal can be put
        // down to that part.
        Command command = shell("touch '" + made.string() + "'");
        command.output = Stdio::Null;
        c.change(command);
        auto child = Child::spawn(command);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), std::errc::invalid_argument);
        EXPECT_EQ(child.error().message(), c.message);
        // The message is not the system's text for EINVAL, yet the error keeps that value and
        // still compares equal to the standard condition.
        EXPECT_EQ(child.error().value(), EINVAL);
        auto attached = run_attached(command);
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error(), std::errc::invalid_argument);
        // A program name cut at its NUL would be /bin/sh, which would run the touch; the absent
        // file shows that nothing was started.
        EXPECT_FALSE(std::filesystem::exists(made));
    }
    std::filesystem::remove_all(folder);
}

TEST(Process, KnowsItsOwnExecutable) {
    auto path = current_executable();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // This is the name of the test binary, so the two have to change together.
    EXPECT_EQ(path->filename(), "korvel_platform_tests");
}

// A korvel ended by a request to stop, or returning from main, takes the live groups with it.
TEST(Process, LiveGroupsEndWithThisProcess) {
    // 0 stands for no signal: the process then ends through std::exit.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
        tests::PtyChild korvel(80, 24, [signal] {
            auto child = Child::spawn(shell("sleep 60"));
            if (!child) return 1;
            auto line = "group " + std::to_string(child->id()) + ".";
            // write() bypasses the stdio buffers, so the id is on the terminal before the process
            // pauses.
            [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
            // std::exit does not destroy local objects, so the destructor of `child` cannot be
            // what ends the group here.
            if (signal == 0) {
                std::this_thread::sleep_for(200ms);
                std::exit(0);  // the child is still owned, as by a detached job thread
            }
            for (;;)
                ::pause();
        });
        auto out = korvel.read_until(".", 5s);
        auto at = out.find("group ");
        ASSERT_NE(at, std::string::npos) << out;
        // stoi stops at the full stop: "group 4711." gives 4711 from position 6.
        int group = std::stoi(out.substr(at + 6));
        if (signal != 0) korvel.kill(signal);
        auto end = korvel.wait();
        // The process has to die of the signal itself; catching it and leaving with an exit code
        // would not pass.
        EXPECT_EQ(end.signal, signal);
        for (auto until = Clock::now() + 5s; !gone(group) && Clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(gone(group)) << "signal " << signal;
    }
}

}  // namespace
}  // namespace platform::process

namespace platform::process {
namespace {

// What a child leaves behind in a session of its own (`setsid`), out of its group, ends with a
// korvel ended by a request to stop or returning from main: whether the child still runs then,
// or had ended and left it as an orphan.
TEST(Process, DescendantsInSessionsOfTheirOwnEndWithThisProcess) {
    struct Case {
        std::string name;
        std::string script;  // prints the left-behind process's id and a line feed
        int signal;
    };
    // setsid puts the sleep in a new session and group, out of reach of a signal to the child's
    // group. With its streams on /dev/null it does not keep the child's output pipe open.
    const std::string leave = "setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo $!; ";
    // With exec the shell becomes the second sleep and stays the parent of the first one; with
    // exit 0 it ends and leaves an orphan.
    const std::vector<Case> cases = {
        {"running child, exit", leave + "exec sleep 60", 0},
        {"running child, SIGTERM", leave + "exec sleep 60", SIGTERM},
        {"ended child, exit", leave + "exit 0", 0},
        {"ended child, SIGTERM", leave + "exit 0", SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::PtyChild korvel(80, 24, [&c] {
            // Orphans go to this process only once it has asked for them, so this comes before the
            // spawn.
            adopt_orphans();
            auto child = Child::spawn(shell(c.script));
            if (!child) return 1;
            std::string line(64, '\0');
            auto got = child->output->read(line, Clock::now() + 10s);
            if (!got) return 2;
            line = "left " + line.substr(0, line.find('\n')) + ".";
            [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
            if (c.signal == 0) {
                // The pause gives a shell that exits time to be gone, so that its orphan has been
                // handed over before this process ends.
                std::this_thread::sleep_for(300ms);
                std::exit(0);
            }
            for (;;)
                ::pause();
        });
        auto out = korvel.read_until(".", 10s);
        auto at = out.find("left ");
        ASSERT_NE(at, std::string::npos) << out;
        int left = std::stoi(out.substr(at + 5));
        // The process must be seen running first; otherwise finding it gone at the end would prove
        // nothing.
        ASSERT_FALSE(gone(left));
        if (c.signal != 0) korvel.kill(c.signal);
        auto end = korvel.wait();
        EXPECT_EQ(end.signal, c.signal);
        // The left process may take a moment to disappear after its killer has ended, so it is
        // polled for up to five seconds.
        for (auto until = Clock::now() + 5s; !gone(left) && Clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(gone(left));
        ::kill(left, SIGKILL);
    }
}

}  // namespace
}  // namespace platform::process
