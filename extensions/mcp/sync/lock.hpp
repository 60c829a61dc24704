#pragma once

#include <mutex>

namespace mcp::sync {

// Every lock of the MCP client is taken here. C++ mutexes are not poisoned by a thread that
// failed while holding one, so this is a plain guard; the thread bodies catch their failures.
template <class Mutex>
[[nodiscard]] std::unique_lock<Mutex> lock(Mutex& mutex) {
    return std::unique_lock<Mutex>(mutex);
}

}  // namespace mcp::sync
