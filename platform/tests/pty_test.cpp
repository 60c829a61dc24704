/*
 * Runs real shell commands on a pseudo-terminal and checks what comes out of the master side and
 * how the child ends. The tests open a master, spawn a child on it, read, wait for the exit and
 * only then reap the status.
 */
#include "platform/pty.hpp"

#include <gtest/gtest.h>

#include <array>

namespace platform::pty {
namespace {

std::string read_all(Master& master) {
    std::string out;
    std::array<char, 4096> buffer;
    for (;;) {
        auto n = master.read(buffer);
        // An error ends the loop just as an empty read does, and the text gathered before it is
        // still returned.
        if (!n || *n == 0) return out;
        out.append(buffer.data(), *n);
    }
}

TEST(Pty, RunsAProgramOnTheTerminalAndReadsToTheEnd) {
    auto master = Master::open(7, 33);
    ASSERT_TRUE(master);
    auto child = Child::spawn(*master, {"/bin/sh",
                                        {"-c", "stty size; tty >/dev/null && pwd; echo $X; exit 3"},
                                        {{"X", "set"}},
                                        "/tmp"});
    ASSERT_TRUE(child);
    // The terminal turns each newline into "\r\n". The size shows rows before columns, and /tmp
    // appears only if tty finds a terminal on standard input.
    EXPECT_EQ(read_all(*master), "7 33\r\n/tmp\r\nset\r\n");
    ASSERT_TRUE(child->wait_exited());
    auto status = child->reap();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (process::ExitStatus{3, std::nullopt}));
}

TEST(Pty, HangsUpTheGroupAndNamesTheSignal) {
    auto master = Master::open(24, 80);
    ASSERT_TRUE(master);
    auto child = Child::spawn(*master, {"/bin/sh", {"-c", "echo up; sleep 30"}, {}, "/"});
    ASSERT_TRUE(child);
    std::array<char, 64> buffer;
    // Waits for the first output, so the shell is running before it is hung up.
    ASSERT_TRUE(master->read(buffer));
    child->hang_up();
    ASSERT_TRUE(child->wait_exited());
    EXPECT_EQ(child->reap()->signal, 1);
    EXPECT_EQ(read_all(*master), "");  // the sleep, in the same group, hung up too
    EXPECT_EQ(signal_name(1), "SIGHUP");
}

TEST(Pty, ReportsWhyAProgramDidNotStart) {
    auto master = Master::open(24, 80);
    ASSERT_TRUE(master);
    auto missing = Child::spawn(*master, {"/nonexistent/program", {}, {}, "/"});
    // The failure comes back from spawn itself, not as an exit status to be reaped later.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto directory = Child::spawn(*master, {"/bin/sh", {}, {}, "/nonexistent/folder"});
    EXPECT_EQ(directory.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform::pty
