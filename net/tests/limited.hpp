#pragma once

// Runs a test again in a child process under limits of the machine that `prlimit` sets (the
// size of the address space, the number of open files), so that only the child meets them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace limited {

inline constexpr const char* child_variable = "KORVEL_LIMITED_TEST_CHILD";

inline bool in_child() {
    return platform::env::get(child_variable).has_value();
}

// Runs the current test in a child under the limits (such as "--nofile=64") and expects it to
// pass there.
inline void expect_child(const std::vector<std::string>& limits) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    platform::process::Command command;
    command.program = "prlimit";
    command.arguments = limits;
    command.arguments.push_back("--");
    command.arguments.push_back(platform::process::current_executable().value().string());
    command.arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." +
                                test->name());
    command.environment = {{child_variable, "1"}};
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child);
    std::string out;
    std::array<char, 65536> buffer;
    while (true) {
        auto n = child->output->read(buffer);
        if (!n || *n == 0) break;
        out.append(buffer.data(), *n);
    }
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << platform::process::describe(*status) << "\n"
                                   << out.substr(0, 4000);
    EXPECT_THAT(out, testing::HasSubstr("[  PASSED  ] 1 test.")) << out.substr(0, 4000);
}

}  // namespace limited

// Runs the rest of the test in a child under the `prlimit` limits given.
#define IN_LIMITED_CHILD(...)                     \
    do {                                          \
        if (!limited::in_child()) {               \
            limited::expect_child({__VA_ARGS__}); \
            return;                               \
        }                                         \
    } while (0)
