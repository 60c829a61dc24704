#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bin/tasks/tasks.hpp"

namespace tools_test {

// Counts the wake-ups of a conversation's front end and lets a test wait for them.
struct Wakes {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    explicit Wakes(const korvel::tasks::Tasks& tasks) {
        tasks.waker([this] {
            std::lock_guard guard(lock);
            ++count;
            changed.notify_all();
        });
    }
    // Whether the n-th wake-up came within a bounded time.
    bool wait_for(int n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return count >= n; });
    }
};

}  // namespace tools_test
