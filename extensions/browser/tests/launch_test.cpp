#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/tests/temp_folder.hpp"
#include "platform/env.hpp"
#include "platform/os.hpp"

namespace {

namespace fs = std::filesystem;
using browser::browser::Control;
using browser::browser::Running;
using browser::testing::TempFolder;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::StartsWith;

TEST(CommandLine, EndsWithTheWindowModeAndABlankPage) {
    auto sandbox = platform::os::elevated() ? 1u : 0u;
    auto headless = browser::browser::command_line("/p", true);
    ASSERT_EQ(headless.size(), 17 + sandbox);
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
    EXPECT_EQ(on.extension().items.size(), 1u);
    EXPECT_FALSE(on.close());
    auto windowed = on.headless(false);
    EXPECT_NE(windowed.shared(), on.shared());
    EXPECT_FALSE(windowed.shared()->options().headless);
    auto timed = on.with_timing(1s, 2s, 3ns);
    EXPECT_EQ(timed.shared()->options().startup, 1s);
    EXPECT_EQ(timed.shared()->options().quiet, 3ns);
}

// A script that stands in for the browser: it notes its process id, then runs `body`.
class FakeBrowser {
  public:
    explicit FakeBrowser(const std::string& body) {
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "echo $$ > " << pid_file_ << "\n"
                               << "for a; do case $a in --user-data-dir=*) "
                               << "profile=${a#--user-data-dir=};; esac; done\n"
                               << body << "\n";
        fs::permissions(script_, fs::perms::owner_all);
    }

    std::expected<std::shared_ptr<Running>, std::string> launch(std::chrono::milliseconds startup) {
        return Running::launch(
            {.executable = script_, .profile_root = profiles_, .startup = startup}, Control());
    }

    // Whether the script's process group is gone.
    bool gone() const {
        int pid = 0;
        std::ifstream(pid_file_) >> pid;
        return pid > 0 && !platform::process::group_alive(pid);
    }
    bool started() const {
        std::error_code error;
        return fs::file_size(pid_file_, error) > 0 && !error;
    }
    bool no_profile() const { return fs::is_empty(profiles_); }
    std::string script() const { return script_.string(); }

  private:
    TempFolder folder_;
    fs::path script_ = folder_.path() / "fake-browser";
    fs::path pid_file_ = folder_.path() / "pid";
    fs::path profiles_ = folder_.path() / "profiles";
};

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

TEST(Launch, GivesUpOnAnIncompletePortFileAfterTheStartUpTime) {
    // A child of the script keeps running too: the whole group must go.
    FakeBrowser fake("echo 9222 > \"$profile/DevToolsActivePort\"; sleep 60 & wait");
    auto launched = fake.launch(1s);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), "the browser `" + fake.script() +
                                    "` did not start within 1 s; set BROWSER_EXECUTABLE to the "
                                    "path of Chrome, Edge, Chromium, or Brave");
    EXPECT_TRUE(fake.gone());
    EXPECT_TRUE(fake.no_profile());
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
