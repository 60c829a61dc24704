#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/tests/chromium.hpp"
#include "extensions/browser/tests/process_sockets.hpp"
#include "extensions/browser/tests/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using browser::browser::Control;
using browser::testing::TempFolder;
using namespace std::chrono_literals;

// A handle on the installed chromium with its profiles in `profiles`.
std::optional<browser::Browsers> chromium(const fs::path& profiles) {
    auto program = browser::discovery::on_path("chromium");
    if (!program) {
        ADD_FAILURE() << "chromium is not installed (scripts/install-deps installs it)";
        return std::nullopt;
    }
    return browser::Browsers::with_options(
        {.executable = *program, .profile_root = profiles, .startup = 60s});
}

void kill_group(int group) {
    auto killer = platform::process::Child::spawn(
        {.program = "kill", .arguments = {"-KILL", "--", fmt::format("-{}", group)}});
    ASSERT_TRUE(killer);
    ASSERT_TRUE(killer->wait());
}

template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// No process of the browser's tree listens on a TCP port.
void expect_no_listener(int browser) {
    std::vector<std::string> listening;
    for (const auto& socket :
         browser::testing::tcp_sockets(browser::testing::process_tree(browser)))
        if (socket.listening) listening.push_back(socket.local);
    EXPECT_THAT(listening, testing::IsEmpty());
}

TEST(SharedBrowser, StartsReusesRestartsAndCloses) {
    auto major = browser::testing::Chromium::major_version();
    ASSERT_TRUE(major) << "cannot read the version of chromium";
    TempFolder profiles;
    auto handle = chromium(profiles.path());
    ASSERT_TRUE(handle);
    auto& shared = *handle->shared();
    auto start_note = fmt::format("Started Chrome {} without a window from `{}`.", *major,
                                  shared.options().executable.string());
    EXPECT_FALSE(shared.current());

    auto first = shared.browser(Control());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->note, start_note);
    auto again = shared.browser(Control());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->running, first->running);
    EXPECT_EQ(again->note, std::nullopt);
    EXPECT_EQ(shared.current(), first->running);
    expect_no_listener(*first->running->process_id());

    auto tab = first->running->open_tab(std::chrono::steady_clock::now() + 30s, Control());
    ASSERT_TRUE(tab) << tab.error();
    // Tab 1 is the first tab; on a loaded machine chromium's own first tab can be announced only
    // after the launch stopped waiting and opened one, and then takes the next number.
    EXPECT_GE(*tab, 2u);

    auto group = *first->running->process_id();
    kill_group(group);
    EXPECT_TRUE(eventually([&] { return !shared.current(); }));
    auto restarted = shared.browser(Control());
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_NE(restarted->running, first->running);
    EXPECT_EQ(restarted->note,
              "The browser had exited or crashed, so it was started again; its earlier tabs are "
              "gone. " +
                  start_note);
    EXPECT_FALSE(platform::process::group_alive(group));
    EXPECT_FALSE(first->running->profile());

    auto second_group = *restarted->running->process_id();
    EXPECT_TRUE(handle->close());
    EXPECT_FALSE(handle->close());
    EXPECT_FALSE(platform::process::group_alive(second_group));
    EXPECT_TRUE(fs::is_empty(profiles.path()));
}

TEST(SharedBrowser, ShutdownClosesEveryRunningBrowser) {
    TempFolder profiles;
    auto one = chromium(profiles.path() / "one");
    auto two = chromium(profiles.path() / "two");
    ASSERT_TRUE(one && two);
    std::vector<int> groups;
    for (auto* handle : {&*one, &*two}) {
        auto started = handle->shared()->browser(Control());
        ASSERT_TRUE(started) << started.error();
        groups.push_back(*started->running->process_id());
    }

    browser::browser::shutdown();

    for (int group : groups)
        EXPECT_FALSE(platform::process::group_alive(group));
    EXPECT_TRUE(fs::is_empty(profiles.path() / "one"));
    EXPECT_TRUE(fs::is_empty(profiles.path() / "two"));
    EXPECT_FALSE(one->shared()->current());
    EXPECT_FALSE(one->close());
}

}  // namespace
