/*
 * Exercises reading, setting, listing and taking environment variables in the running process,
 * then checks what a child process can still see. The last test runs in two processes: the first
 * pass starts it again with a marker and a secret in the environment, and the pass that finds the
 * marker does the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/env.hpp"
#include "platform/tests/rerun.hpp"

namespace {

TEST(Env, SetGetAndRemove) {
    platform::env::set("KORVEL_TEST_VAR", "value with spaces");
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), "value with spaces");
    platform::env::set("KORVEL_TEST_VAR", "");
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), "");
    platform::env::set("KORVEL_TEST_VAR", std::nullopt);
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), std::nullopt);
}

TEST(Env, NamesListsEveryVariableOnce) {
    // The value holds an equals sign, so the name must end at the first one: cutting
    // `KORVEL_TEST_NAMES=a=b` at the last would list `KORVEL_TEST_NAMES=a` and count 0.
    platform::env::set("KORVEL_TEST_NAMES", "a=b");
    auto names = platform::env::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "KORVEL_TEST_NAMES"), 1);
    platform::env::set("KORVEL_TEST_NAMES", std::nullopt);
    names = platform::env::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "KORVEL_TEST_NAMES"), 0);
}

// The child started with the secret takes it: neither its start-up environment, as other
// processes read it, nor its own children hold it then.
TEST(Env, TakenValuesLeaveNoTrace) {
    const std::string secret = "s3cret-71c2e0";
    if (!platform::env::get("KORVEL_TEST_TAKE_CHILD")) {
        platform::tests::rerun_current_test(
            {}, {{"KORVEL_TEST_TAKE_CHILD", "1"}, {"KORVEL_TEST_TAKEN", secret}});
        return;
    }
    auto started = [] {
        // Linux shows here the block the process was started with; a variable set later would not
        // appear, hence the rerun.
        std::ifstream file("/proc/self/environ", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Proves the secret was visible at first, so that its absence after `take` means something.
    ASSERT_NE(started().find(secret), std::string::npos);
    EXPECT_EQ(platform::env::take("KORVEL_TEST_TAKEN"), secret);
    EXPECT_EQ(platform::env::get("KORVEL_TEST_TAKEN"), std::nullopt);
    EXPECT_EQ(started().find(secret), std::string::npos);
    platform::process::Command command{"sh", {"-c", "echo \"[$KORVEL_TEST_TAKEN]\""}};
    command.output = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child);
    std::string out;
    std::array<char, 256> buffer{};
    while (auto n = child->output->read(buffer)) {
        if (*n == 0) break;
        out.append(buffer.data(), *n);
    }
    (void)child->wait();
    EXPECT_EQ(out, "[]\n");
    EXPECT_EQ(platform::env::take("KORVEL_TEST_TAKEN"), std::nullopt);
}

}  // namespace
