#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace platform::tests {

// Runs the current test again, alone, in a child: this test program, started through `prefix`
// (a program and its arguments, such as prlimit and its limits; none starts it directly) with
// `environment` added. Expects the child to pass the test and gives back what it wrote.
inline std::string rerun_current_test(
    const std::vector<std::string>& prefix,
    std::vector<std::pair<std::string, std::optional<std::string>>> environment) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> line = prefix;
    line.push_back(platform::process::current_executable().value().string());
    line.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    platform::process::Command command;
    command.program = line.front();
    command.arguments.assign(line.begin() + 1, line.end());
    command.environment = std::move(environment);
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    EXPECT_TRUE(child);
    if (!child) return {};
    std::string out;
    std::array<char, 65536> buffer;
    while (true) {
        auto n = child->output->read(buffer);
        if (!n || *n == 0) break;
        out.append(buffer.data(), *n);
    }
    auto status = child->wait();
    EXPECT_TRUE(status);
    if (status) {
        EXPECT_TRUE(status->success()) << platform::process::describe(*status) << "\n"
                                       << out.substr(0, 4000);
    }
    EXPECT_THAT(out, testing::HasSubstr("[  PASSED  ] 1 test.")) << out.substr(0, 4000);
    return out;
}

}  // namespace platform::tests
