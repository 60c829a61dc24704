#pragma once

#include "platform/process.hpp"

namespace claude::process {

// The child's process group, which everything it starts joins; the group is in the registry of
// live groups for as long as the child is not destroyed.
struct Tree {
    // Ends the whole group: SIGTERM, a grace of at most 100 ms for the child to end, then
    // SIGKILL. The child is not reaped, so that its group id cannot be reused before the kill.
    static void terminate(platform::process::Child& child);
};

}  // namespace claude::process
