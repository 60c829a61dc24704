#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kept_child.hpp"
#include "platform/tests/marked_processes.hpp"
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

// Waits until the marked processes are gone, for at most `limit`; whether they are.
bool all_gone(const std::string& marker, Clock::duration limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
        if (tests::marked(marker).empty()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return tests::marked(marker).empty();
}

TEST(KeptChild, ReportsHowTheChildItselfEnded) {
    struct Case {
        const char* script;
        ExitStatus status;
    };
    const std::vector<Case> cases = {
        {"exit 3", {3, std::nullopt}},
        {"kill -USR1 $$", {std::nullopt, SIGUSR1}},
        // what it left running does not hold up its end
        {"sleep 30 & exit 0", {0, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto child = KeptChild::spawn(shell(c.script));
        ASSERT_TRUE(child) << c.script;
        EXPECT_EQ(child->exited(Clock::now() + 5s), true) << c.script;
        EXPECT_EQ(child->status(), c.status) << c.script;
        EXPECT_EQ(child->end(), c.status) << c.script;
        EXPECT_EQ(child->end(), c.status) << "again: " << c.script;
    }

    auto sleeping = KeptChild::spawn(shell("sleep 30"));
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(sleeping->exited(Clock::now() + 100ms), false);
    EXPECT_TRUE(sleeping->group_running());
    sleeping->terminate();
    EXPECT_EQ(sleeping->exited(Clock::now() + 5s), true);
    for (auto until = Clock::now() + 5s; sleeping->group_running() && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(sleeping->group_running());
    EXPECT_EQ(sleeping->end(), (ExitStatus{std::nullopt, SIGTERM}));

    auto missing = KeptChild::spawn(Command{"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto unknown = KeptChild::spawn(Command{"no-such-program-anywhere"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), std::errc::no_such_file_or_directory);
}

// What the child started stays held below the keeper after the child's own end, wherever it
// moved, and ends with the tree.
TEST(KeptChild, HoldsWhatTheChildLeftUntilTheEnd) {
    auto marker = tests::sleep_marker(1);
    auto child = KeptChild::spawn(
        shell("setsid -f sleep " + marker + "; (sleep " + marker + " &) ; echo started"));
    ASSERT_TRUE(child);
    std::string line(64, '\0');
    auto got = child->output->read(line, Clock::now() + 5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(line.substr(0, *got), "started\n");
    EXPECT_EQ(child->exited(Clock::now() + 5s), true);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tests::marked(marker).size(), 2u);
    auto started = Clock::now();
    EXPECT_EQ(child->end(), (ExitStatus{0, std::nullopt}));
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(tests::marked(marker), std::vector<int>{});
    tests::kill_marked(marker);
}

// A field of /proc/PID/status, such as "RssAnon" (in KiB), or -1.
long status_field(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// The keeper, a fork of this program, gives up its copy of this program's memory, which it
// would otherwise hold on to as this program writes its pages.
TEST(KeptChild, TheKeeperHoldsNoneOfThisProgramsMemory) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "under the address sanitizer the keeper keeps its memory, which holds the "
                    "sanitizer's own state";
#endif
    std::vector<char> held(128 << 20, 'x');
    auto child = KeptChild::spawn(shell("sleep 30"));
    ASSERT_TRUE(child);
    int keeper = static_cast<int>(status_field(child->id(), "PPid"));
    ASSERT_GT(keeper, 0);
    auto resident = status_field(keeper, "RssAnon");
    EXPECT_GE(resident, 0);
    EXPECT_LT(resident, 16 * 1024) << "KiB";
    EXPECT_EQ(held[held.size() / 2], 'x');
    child->kill();
}

// However its owner dies, even by SIGKILL, which no handler sees, the tree ends.
TEST(KeptChild, TheTreeEndsWithItsOwner) {
    auto marker = tests::sleep_marker(2);
    tests::PtyChild korvel(80, 24, [&marker] {
        auto child = KeptChild::spawn(shell("setsid -f sleep " + marker + "; sleep " + marker));
        if (!child) return 1;
        std::this_thread::sleep_for(200ms);
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, "started.", 8);
        for (;;)
            ::pause();
    });
    korvel.read_until("started.", 5s);
    EXPECT_EQ(tests::marked(marker).size(), 2u);
    korvel.kill(SIGKILL);
    EXPECT_EQ(korvel.wait().signal, SIGKILL);
    EXPECT_TRUE(all_gone(marker, 5s));
    tests::kill_marked(marker);
}

}  // namespace
}  // namespace platform::process
