#pragma once

// Within platform/ only: starting a child under a keeper (see kept_child.hpp).

#include <expected>
#include <system_error>

#include "platform/kept_child.hpp"

namespace platform::process {

struct Keeper {
    // What the child does between its fork and its program: only async-signal-safe calls, no
    // allocation. Answers the errno that kept the program from starting.
    using Exec = int (*)(const void* context) noexcept;

    // Forks a keeper, which forks the child and runs `exec` there with `context`; answers once
    // the child has started its program, or with the error that kept it from starting.
    static std::expected<KeptChild, std::error_code> start(Exec exec, const void* context);
};

}  // namespace platform::process
