#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/env.hpp"
#include "platform/tests/rerun.hpp"

// Heavy cases run in a child process (this test program again, for the one test), so that a
// crash ends only the child and its peak resident memory is its own.
namespace web_test {

inline constexpr const char* child_variable = "KORVEL_WEB_TEST_CHILD";

inline bool in_child() {
    return platform::env::get(child_variable).has_value();
}

inline std::size_t peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}

// In the child, at the end of the test: its peak resident memory, for the parent.
inline void report_peak() {
    std::printf("\npeak-kib %zu\n", peak_kib());
    std::fflush(stdout);
}

// Runs the current test in a child and expects it to pass with a peak below `limit_mib`.
inline void expect_child(std::size_t limit_mib) {
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{
        {child_variable, "1"}};
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's shadow and red zones about double what the child holds; its quarantine of
    // freed blocks is kept small so that it does not count as well.
    limit_mib *= 2;
    std::string options = platform::env::get("ASAN_OPTIONS").value_or("");
    environment.emplace_back("ASAN_OPTIONS",
                             options + (options.empty() ? "" : ":") + "quarantine_size_mb=8");
#endif
    auto out = platform::tests::rerun_current_test({}, std::move(environment));
    auto at = out.find("peak-kib ");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 4000);
    std::size_t peak = std::stoul(out.substr(at + 9));
    EXPECT_LT(peak / 1024, limit_mib) << "peak resident memory of the child, in MiB";
}

}  // namespace web_test

// Runs the rest of the test in a child, which is to pass with a peak below `limit_mib` MiB.
#define IN_CHILD_BELOW(limit_mib)              \
    do {                                       \
        if (!web_test::in_child()) {           \
            web_test::expect_child(limit_mib); \
            return;                            \
        }                                      \
    } while (0)
