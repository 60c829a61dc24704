#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

// Confinement of a process that runs code nobody vouches for (the JavaScript engine's child):
// it keeps its pipes, memory and clocks, and loses everything else for good.
namespace platform::sandbox {

struct Limits {
    std::uint64_t address_space = 0;  // bytes; not applied under the address sanitizer
    std::uint64_t cpu_seconds = 0;
};

// What confining could not do, and did without.
struct Confined {
    // Why a process started as root could not become an unprivileged user: it goes on as root,
    // confined otherwise.
    std::optional<std::error_code> still_root;
};

// Confines this process, before it reads what it is to run. It loads its time zone (TZ's, or
// the system's without it) while it still may, so that local time keeps working. It then gains
// no privileges through exec; started as root, it becomes a user and group that no account has,
// drawn afresh for each process (nobody's, 65534, only when no free one can be found), without
// capabilities; it writes no file (size limit 0), starts no process (process limit 0), opens
// nothing (no descriptors past the standard three) and stays within `limits`; each
// limit is the lower of these and the one the process already has, which a shell's `ulimit`
// may have lowered. Last, it may make only the system calls that reading its input, writing its
// output and error, managing its memory and threads' locks, reading clocks and ending need. Any
// other system call ends it with SIGSYS.
std::expected<Confined, std::error_code> confine(const Limits& limits);

// Has the C library's allocator keep freed blocks for reuse, up to `bytes` each, instead of
// returning every block past its small default threshold to the system and faulting the next
// one in afresh: the engine allocates and frees large strings over and over, and the system's
// part otherwise takes as long as the copying itself.
void keep_freed_memory(std::uint64_t bytes);

}  // namespace platform::sandbox
