#pragma once

#include <cstdint>
#include <filesystem>

#include "core/duration.hpp"
#include "core/extension.hpp"

namespace exec {

// The limits under which scripts run.
struct Exec {
    std::uint64_t memory_limit = 64 * 1024 * 1024;  // bytes the runtime may allocate
    std::uint64_t stack_size = 1024 * 1024;         // bytes of native stack for script code
    std::uint64_t output_cap = 1024 * 1024;         // bytes of console text kept
    core::Duration timeout{10, 0};
    // The executable whose hidden entry (`exec::sandbox::child_entry`) runs each evaluation in
    // a child process, where an engine crash cannot take the program down; empty means the
    // running program itself.
    std::filesystem::path helper;

    // The "exec" extension: its system-prompt text and the `exec_js` tool with these limits.
    static core::extension::Extension extension(const Exec& limits);
};

}  // namespace exec
