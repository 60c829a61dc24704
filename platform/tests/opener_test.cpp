/*
 * Puts a script named xdg-open first on PATH and checks what platform::opener::open hands to it,
 * which addresses are refused, and what becomes of the processes it starts. The script leaves its
 * result in a file beside itself, which arguments() polls because the opener runs on its own time.
 * The tests about process lifetimes run their steps in a PtyChild, since those adopt orphans and
 * may end the whole process; that child reports on its terminal with a line closed by a full stop,
 * up to which the test reads.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/tests/pty_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the desktop's opener on PATH that records its arguments, one per line.
class FakeOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("korvel-opener-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
        // $0 is the script's own path, so the record lands in xdg-open.args in the same folder.
        // Each argument gets its own line, which shows an address split in two as two lines.
        std::ofstream(folder_ / "xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
        fs::permissions(folder_ / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        // The old PATH stays behind the folder, so that the scripts still find programs such as
        // sleep.
        setenv("PATH", (folder_.string() + ":" + saved_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_.c_str(), 1);
        fs::remove_all(folder_);
    }

    // What the opener was given, once it has run; empty when it did not run within a second.
    std::string arguments(std::chrono::milliseconds wait = 2s) {
        auto until = std::chrono::steady_clock::now() + wait;
        // The shell creates the file before it writes to it, so an empty file counts as not yet
        // written and is read again.
        do {
            std::ifstream in(folder_ / "xdg-open.args");
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty()) return text.str();
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return {};
    }

    fs::path folder_;
    std::string saved_;
};

TEST_F(FakeOpener, OpensAWebAddressAsOneArgument) {
    // A shell would split this at the blank and the semicolon and run $(id); getting the same text
    // back on one line shows that it was passed as it is.
    const std::string url = "https://auth.example/authorize?a=1&b=two words;$(id)";
    ASSERT_TRUE(platform::opener::open(url));
    EXPECT_EQ(arguments(), url + "\n");
}

TEST_F(FakeOpener, RefusesOtherSchemes) {
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "-h", "smb://host/x", "httpx://a", ""}) {
        auto opened = platform::opener::open(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error(), std::errc::invalid_argument) << url;
    }
    // When nothing runs, the whole wait passes, so it is kept short here.
    EXPECT_EQ(arguments(300ms), "");
    // The scheme is accepted in capitals and handed on unchanged.
    ASSERT_TRUE(platform::opener::open("HTTP://127.0.0.1:8/x"));
    EXPECT_EQ(arguments(), "HTTP://127.0.0.1:8/x\n");
}

// The process's parent, or 0 once it is gone.
int parent_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are read from two characters after the last one: "12 (a b) S 7" gives the state S and
    // the parent 7.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    // A zombie still has an entry in /proc but runs no more, so it counts as gone.
    return state == "Z" || state == "X" ? 0 : parent;
}

// The browser that the opener starts is the user's: it outlives this process, also when it was
// left to this process as an orphan or is still in the opener's group, while what this
// process's other children leave in sessions of their own ends with it.
TEST_F(FakeOpener, WhatTheOpenerStartsOutlivesThisProcess) {
    struct Case {
        std::string name;
        std::string tail;  // after the opener started its browser
        bool opener_ends;
        int signal;
    };
    const std::vector<Case> cases = {
        {"opener ended, exit", "exit 0", true, 0},
        {"opener ended, SIGTERM", "exit 0", true, SIGTERM},
        {"opener waits for the browser, exit", "wait", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_ / "xdg-open.args");
        // This opener starts a long sleep as its browser and records the sleep's id in place of
        // the arguments. The tail decides whether the opener then ends, leaving an orphan, or
        // stays as the browser's parent.
        std::ofstream(folder_ / "xdg-open")
            << "#!/bin/sh\nsleep 1000 </dev/null >/dev/null 2>&1 &\necho $! > \"$0.args\"\n"
            << c.tail << "\n";
        platform::tests::PtyChild korvel(80, 24, [&] {
            namespace process = platform::process;
            // This comes before the first spawn, so that what the children leave behind is handed
            // to this process.
            process::adopt_orphans();
            process::Command leave;
            leave.program = "/bin/sh";
            // setsid moves the sleep out of the child's group and session. Its streams go to
            // /dev/null, so it does not hold the output pipe open.
            leave.arguments = {"-c", "setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo $!"};
            leave.output = process::Stdio::Pipe;
            auto child = process::Child::spawn(leave);
            if (!child) return 1;
            std::string other(64, '\0');
            if (!child->output->read(other, process::Clock::now() + 10s)) return 2;
            if (!platform::opener::open("https://auth.example/")) return 3;
            auto browser = std::atoi(arguments(10s).c_str());
            // An opener that ends hands its browser over a moment later. Waiting until this
            // process is the parent makes sure that the case covers an adopted orphan.
            for (auto until = process::Clock::now() + 10s; c.opener_ends &&
                                                           parent_of(browser) != ::getpid() &&
                                                           process::Clock::now() < until;)
                std::this_thread::sleep_for(1ms);
            // `other` is a buffer of 64 characters still padded with NULs, so it is cut at the
            // line feed; the result reads like "left 41 42.".
            auto line =
                "left " + other.substr(0, other.find('\n')) + " " + std::to_string(browser) + ".";
            [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
            if (c.signal == 0) std::exit(0);
            for (;;)
                ::pause();
        });
        auto out = korvel.read_until(".", 20s);
        auto at = out.find("left ");
        ASSERT_NE(at, std::string::npos) << out;
        std::istringstream left(out.substr(at + 5));
        int other = 0;
        int browser = 0;
        left >> other >> browser;
        ASSERT_GT(other, 0);
        ASSERT_GT(browser, 0);
        if (c.signal != 0) korvel.kill(c.signal);
        auto end = korvel.wait();
        // 0 stands for an ordinary exit, so this also checks that a signalled process dies of that
        // very signal.
        EXPECT_EQ(end.signal, c.signal);
        for (auto until = std::chrono::steady_clock::now() + 5s;
             parent_of(other) != 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(parent_of(other), 0) << "what another child left ends";
        // That something does not happen cannot be polled for; the pause gives a stray signal time
        // to take effect before the browser is looked at.
        std::this_thread::sleep_for(200ms);
        EXPECT_NE(parent_of(browser), 0) << "the browser is left alone";
        ::kill(other, SIGKILL);
        ::kill(browser, SIGKILL);
    }
}

// The children of this process, of all its threads, that have ended and not been reaped.
int zombie_children() {
    int zombies = 0;
    // The kernel lists children under the thread that started them, so the lists of the main
    // thread alone could miss some.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream listed(task.path() / "children");
        for (int pid = 0; listed >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            auto end = line.rfind(')');
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z')
                ++zombies;
        }
    }
    return zombies;
}

// Programs that daemonize leave their orphans to this process, and every opened URL leaves the
// opener's process: all of them are reaped, and opening works however often it is done.
TEST_F(FakeOpener, NothingThatEndsStaysAZombie) {
    std::ofstream(folder_ / "xdg-open") << "#!/bin/sh\nexit 0\n";
    platform::tests::PtyChild korvel(80, 24, [&] {
        namespace process = platform::process;
        process::adopt_orphans();
        for (int i = 0; i < 100; ++i) {
            // With -f setsid forks and returns at once, so wait() ends while the inner shell may
            // still be running as an orphan.
            auto child = process::Child::spawn(
                {"/bin/sh", {"-c", "setsid -f sh -c 'sleep 0.01' </dev/null >/dev/null 2>&1"}});
            if (!child || !child->wait()) return 1;
        }
        for (int i = 0; i < 100; ++i)
            if (!platform::opener::open("https://auth.example/" + std::to_string(i))) return 2;
        int zombies = 0;
        // The last orphans and openers may still be ending, so the count is taken again until it
        // reaches 0 or the time is up; the last count is reported.
        for (auto until = process::Clock::now() + 20s;
             (zombies = zombie_children()) > 0 && process::Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        auto line = "zombies " + std::to_string(zombies) + ".";
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
        return 0;
    });
    auto out = korvel.read_until(".", 60s);
    EXPECT_NE(out.find("zombies 0."), std::string::npos) << out;
    EXPECT_EQ(korvel.wait().code, 0);
}

}  // namespace
