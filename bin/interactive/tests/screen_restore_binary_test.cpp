/*
 * Runs the real korvel executable in a pseudo-terminal, waits until a chosen screen is up, ends it
 * with a signal and checks what the terminal is left with. The child's environment is the test's
 * own, overridden with a temporary home and a fake service. The output is gathered from start to
 * end, since the checks compare the last switching on of each terminal mode with its last
 * switching off. The parameters cross each screen with each signal.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bin/run/tests/binary.hpp"
#include "platform/tests/pty_child.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string listing =
    R"({"data":[{"id":"claude-test","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})";

// A screen that korvel sets up, and the text that shows it is up.
struct Screen {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::vector<std::string> arguments;
    std::string shown;
    bool workspace_server = false;
};

// "Question" and "Interface" start korvel with the same arguments; the workspace's server file
// alone makes the difference.
const std::vector<Screen> screens = {
    {"Question", {"-m", "anthropic/claude-test:default"}, "Start `marker`?", true},
    {"Login", {"auth", "login"}, "Provider"},
    {"Interface", {"-m", "anthropic/claude-test:default"}, "Send a message"},
};

// The environment of the test with the home's folders and the fake service.
std::vector<std::string> environment(const binary::Home& home, const std::string& base) {
    auto overrides = home.environment();
    overrides.push_back({"ANTHROPIC_BASE_URL", base});
    overrides.push_back({"TERM", "xterm-256color"});
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // An entry without "=" gives `npos`, and the whole text then counts as the name.
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [variable, value] : overrides)
            replaced = replaced || variable == name;
        if (!replaced) out.push_back(text);
    }
    // An override without a value removes the variable: the loop above dropped the inherited one
    // and nothing is added here.
    for (const auto& [variable, value] : overrides)
        if (value) out.push_back(variable + "=" + *value);
    return out;
}

// Whether every `set` in the output is followed by an `unset`.
bool given_back(const std::string& out, const std::string& set, const std::string& unset) {
    // Looking at the last `set` is enough, because an `unset` after it also comes after the
    // earlier ones. On, off, on gives false; a mode that was never switched on gives true.
    auto on = out.rfind(set);
    if (on == std::string::npos) return true;
    auto off = out.rfind(unset);
    return off != std::string::npos && off > on;
}

class ScreenRestore : public ::testing::TestWithParam<std::tuple<Screen, int>> {};

// Whatever korvel shows when a signal ends it, the terminal comes back whole: its settings, the
// cursor shown, bracketed paste and the keyboard protocols off.
TEST_P(ScreenRestore, ASignalGivesTheTerminalBackWhole) {
    const auto& [screen, signal] = GetParam();
    binary::Home home;
    fake::AnthropicApi api;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    api.on_listing({200, listing});
    api.on_listing({200, listing});
    if (screen.workspace_server)
        home.write("work/.mcp.json",
                   R"({"mcpServers": {"marker": {"command": "sh", "args": ["-c", "exit 0"]}}})");

    std::vector<std::string> arguments{KORVEL_EXECUTABLE};
    arguments.insert(arguments.end(), screen.arguments.begin(), screen.arguments.end());
    auto variables = environment(home, api.base());
    // These pointers lead into the strings of `arguments` and `variables`, so both vectors must be
    // complete by now and stay unchanged until the child has called `execve`. Each list ends with
    // the null pointer that `execve` requires.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    auto work = home.work().string();

    platform::tests::PtyChild child(120, 40, [&] {
        // `execve` returns only when it fails, so 126 and 127, the shell's codes for a command
        // that cannot be run or found, show up only if korvel never started.
        if (::chdir(work.c_str()) != 0) return 126;
        ::execve(argv[0], argv.data(), envp.data());
        return 127;
    });
    auto out = child.read_until(screen.shown, 20s);
    ASSERT_NE(out.find(screen.shown), std::string::npos) << out;
    // The awaited text can arrive before the rest of the screen's output, so korvel gets a little
    // longer before the signal.
    std::this_thread::sleep_for(200ms);
    child.kill(signal);
    auto end = child.wait();
    // What korvel writes on its way out is still to be read after it has ended; without it the
    // checks below would see modes switched on but not off.
    out += child.drain();
    EXPECT_EQ(end.signal, signal);
    // `stty -g` prints all settings as one line, so a single comparison of strings covers them.
    EXPECT_EQ(child.stty("-g"), child.initial_settings());
    EXPECT_TRUE(given_back(out, "\x1b[?25l", "\x1b[?25h")) << "the cursor stays hidden";
    EXPECT_TRUE(given_back(out, "\x1b[?2004h", "\x1b[?2004l")) << "bracketed paste stays on";
    EXPECT_TRUE(given_back(out, "\x1b[>1u", "\x1b[<u")) << "the kitty flags stay pushed";
    EXPECT_TRUE(given_back(out, "\x1b[>4;1m", "\x1b[>4m")) << "modifyOtherKeys stays on";
    EXPECT_TRUE(given_back(out, "\x1b[?7l", "\x1b[?7h")) << "the wrap at the edge stays off";
}

INSTANTIATE_TEST_SUITE_P(SignalsOnEveryScreen, ScreenRestore,
                         ::testing::Combine(::testing::ValuesIn(screens),
                                            ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT)),
                         [](const ::testing::TestParamInfo<std::tuple<Screen, int>>& info) {
                             // `sigabbrev_np` is a glibc extension that leaves out the "SIG": the
                             // login screen with SIGTERM becomes "LoginTERM".
                             return std::get<0>(info.param).name +
                                    ::sigabbrev_np(std::get<1>(info.param));
                         });

}  // namespace
