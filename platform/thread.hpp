#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

namespace platform::thread {

// Names the calling thread as debuggers and `ps -L` show it (at most 15 bytes are kept).
void set_name(std::string_view name);

// Runs `body` on a new detached thread whose stack holds `stack_size` bytes (rounded up to
// what the system takes). False when the thread cannot be started; the body is then dropped
// on the calling thread. The stack is reserved address space: only what the thread touches
// takes memory.
bool start_detached(std::size_t stack_size, std::move_only_function<void()> body);

// The processors this process may run on (at least 1): fewer than the machine has when it is
// confined to some, as `taskset` or a container's CPU set confine it.
std::size_t usable_cores();

// Throws std::system_error(resource_unavailable_try_again) when a start is made to fail.
void check_start();

// Starts a thread running `body`, as `std::thread` does: a thread that cannot start throws
// std::system_error, and `body` is then destroyed with the caller's temporaries.
template <class Body>
std::thread start(Body&& body) {
    check_start();
    return std::thread(std::forward<Body>(body));
}

namespace testing {

// Makes the `nth` start that the calling thread makes from now on (1: its next one) fail; 0
// makes none fail. Starts made by other threads are not counted.
void fail_start(std::size_t nth);

}  // namespace testing

}  // namespace platform::thread
