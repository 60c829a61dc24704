#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/tool.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/tests/fake_browser.hpp"
#include "extensions/browser/tests/temp_folder.hpp"
#include "platform/env.hpp"
#include "platform/os.hpp"

namespace {

namespace fs = std::filesystem;
using browser::browser::Control;
using browser::browser::Running;
using browser::testing::FakeBrowser;
using browser::testing::TempFolder;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::StartsWith;

TEST(CommandLine, EndsWithTheWindowModeAndABlankPage) {
    auto sandbox = platform::os::elevated() ? 1u : 0u;
    auto headless = browser::browser::command_line("/p", true);
    ASSERT_EQ(headless.size(), 17 + sandbox);
    // DevTools goes over the pipe alone: no port that other users could reach.
    EXPECT_EQ(headless[0], "--remote-debugging-pipe");
    for (const auto& argument : headless)
        EXPECT_FALSE(argument.starts_with("--remote-debugging-port")) << argument;
    EXPECT_EQ(headless[1], "--user-data-dir=/p");
    EXPECT_EQ(headless[13], "--mute-audio");
    if (sandbox) {
        EXPECT_EQ(headless[14], "--no-sandbox");
    }
    EXPECT_THAT(std::vector(headless.end() - 3, headless.end()),
                testing::ElementsAre("--headless=new", "--window-size=1280,800", "about:blank"));
    auto windowed = browser::browser::command_line("/p", false);
    ASSERT_EQ(windowed.size(), 15 + sandbox);
    EXPECT_EQ(windowed.back(), "about:blank");
}

TEST(Label, TakesTheNameAndMajorVersion) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"HeadlessChrome/143.0.7499.4", "Chrome 143"},
        {"Chrome/156.0.1", "Chrome 156"},
        {"Chrome", "Chrome"},
        {"Edge/", "Edge"},
        {"Brave/7", "Brave 7"},
        {"", "the browser"},
        {"Headless/1.2", "the browser"},
    };
    for (const auto& [product, label] : cases)
        EXPECT_EQ(browser::browser::label(product), label) << product;
}

TEST(Control, ReportsTheInterruptionOnceCancelled) {
    Control control;
    auto copy = control;
    EXPECT_TRUE(control.check());
    copy.cancel();
    EXPECT_EQ(control.check().error(), "the call was interrupted");
}

TEST(Browsers, AnEmptyExecutableTurnsTheBrowserOff) {
    auto saved = platform::env::get("BROWSER_EXECUTABLE");
    platform::env::set("BROWSER_EXECUTABLE", "");
    auto off = browser::Browsers::create();
    platform::env::set("BROWSER_EXECUTABLE", "/nowhere/chrome");
    auto on = browser::Browsers::create();
    platform::env::set("BROWSER_EXECUTABLE", saved);

    EXPECT_FALSE(off.shared());
    auto extension = off.extension();
    EXPECT_EQ(extension.name, "browser");
    EXPECT_TRUE(extension.items.empty());
    EXPECT_FALSE(off.close());
    EXPECT_FALSE(off.headless(false).shared());

    ASSERT_TRUE(on.shared());
    EXPECT_EQ(on.shared()->options().executable, "/nowhere/chrome");
    std::vector<std::string> items;
    for (const auto& item : on.extension().items) {
        if (const auto* text =
                std::get_if<core::extension::ExtensionType::Instructions>(&item.kind))
            items.push_back(text->text == browser::instructions ? "the prompt" : text->text);
        if (const auto* tool =
                std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
            items.push_back((*tool)->info().name);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"the prompt", "browser_navigate", "browser_snapshot",
                                               "browser_act", "browser_screenshot", "browser_eval",
                                               "browser_tabs", "browser_logs"}));
    EXPECT_EQ(browser::instructions.size(), 594u);
    EXPECT_FALSE(on.close());
    auto windowed = on.headless(false);
    EXPECT_NE(windowed.shared(), on.shared());
    EXPECT_FALSE(windowed.shared()->options().headless);
    auto timed = on.with_timing(1s, 2s, 3ns);
    EXPECT_EQ(timed.shared()->options().startup, 1s);
    EXPECT_EQ(timed.shared()->options().quiet, 3ns);
}

TEST(Launch, ReportsABrowserThatExitsEarlyWithItsErrorLines) {
    FakeBrowser fake("echo one >&2; echo two >&2; printf 'three\\r\\n' >&2; exit 1");
    auto launched = fake.launch(30s);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), "the browser `" + fake.script() +
                                    "` exited with exit status 1 before it was ready:\n"
                                    "one\ntwo\nthree");
    EXPECT_TRUE(fake.gone());
    EXPECT_TRUE(fake.no_profile());
}

TEST(Launch, RefusesABrowserThatDoesNotSpeakOverItsPipe) {
    struct Case {
        std::string body;
        std::chrono::milliseconds startup;
        std::string message;  // after "the browser `{}` "
    };
    const std::string hint =
        "; set BROWSER_EXECUTABLE to the path of Chrome, Edge, Chromium, or Brave";
    const Case cases[] = {
        // A child of the script keeps running too: the whole group must go.
        {"sleep 60 & wait", 1s,
         "did not answer on its DevTools pipe (--remote-debugging-pipe) within 1 s" + hint},
        // As one that knows no DevTools pipe and closes what it does not know.
        {"exec 3<&- 4>&-; sleep 60", 30s,
         "closed its DevTools pipe (--remote-debugging-pipe) before it was ready" + hint},
        {"exec 3<&- 4>&-; echo 'unknown flag' >&2; exit 4", 30s,
         "exited with exit status 4 before it was ready:\nunknown flag"},
    };
    for (const auto& [body, startup, message] : cases) {
        FakeBrowser fake(body);
        auto start = std::chrono::steady_clock::now();
        auto launched = fake.launch(startup);
        ASSERT_FALSE(launched) << body;
        EXPECT_EQ(launched.error(), "the browser `" + fake.script() + "` " + message) << body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, startup + 5s) << body;
        EXPECT_TRUE(fake.gone()) << body;
        EXPECT_TRUE(fake.no_profile()) << body;
    }
}

TEST(Launch, ReportsAMissingExecutable) {
    TempFolder profiles;
    auto missing = profiles.path() / "no-such-browser";
    auto launched = Running::launch(
        {.executable = missing, .profile_root = profiles.path() / "profiles"}, Control());
    ASSERT_FALSE(launched);
    EXPECT_THAT(launched.error(),
                StartsWith("failed to start the browser `" + missing.string() + "`: "));
    EXPECT_THAT(launched.error(), EndsWith("; set BROWSER_EXECUTABLE to the path of Chrome, Edge, "
                                           "Chromium, or Brave"));
    EXPECT_TRUE(fs::is_empty(profiles.path() / "profiles"));
}

TEST(Launch, StopsWaitingWhenTheCallIsCancelled) {
    FakeBrowser fake("exec sleep 60");
    Control control;
    std::jthread canceller([&] {
        while (!fake.started())
            std::this_thread::sleep_for(5ms);
        control.cancel();
    });
    auto launched = Running::launch(
        {.executable = fake.script(), .profile_root = fake.script() + "-profiles"}, control);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), "the call was interrupted");
    EXPECT_TRUE(fake.gone());
    EXPECT_TRUE(fs::is_empty(fake.script() + "-profiles"));
}

}  // namespace
