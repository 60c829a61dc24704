#include "providers/claude/src/process/tree.hpp"

#include <chrono>

namespace claude::process {

void Tree::terminate(platform::process::Child& child) {
    child.terminate();
    (void)child.exited(platform::process::Clock::now() + std::chrono::milliseconds(100));
    child.kill();
}

}  // namespace claude::process
