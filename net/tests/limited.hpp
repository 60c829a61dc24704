#pragma once

// Runs a test again in a child process under limits of the machine that `prlimit` sets (the
// size of the address space, the number of open files), so that only the child meets them.

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/tests/rerun.hpp"

namespace limited {

inline constexpr const char* child_variable = "KORVEL_LIMITED_TEST_CHILD";

inline bool in_child() {
    return platform::env::get(child_variable).has_value();
}

// Runs the current test in a child under the limits (such as "--nofile=64") and expects it to
// pass there.
inline void expect_child(const std::vector<std::string>& limits) {
    std::vector<std::string> prefix{"prlimit"};
    prefix.insert(prefix.end(), limits.begin(), limits.end());
    prefix.push_back("--");
    platform::tests::rerun_current_test(prefix, {{child_variable, "1"}});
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
