#include "platform/thread.hpp"

#include <sched.h>

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Touches about `depth` KiB of stack.
[[gnu::noinline]] int descend(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return descend(depth - 1) + frame[0] - static_cast<char>(depth);
}

TEST(ThreadTest, ADetachedThreadHasTheStackItAskedFor) {
    // 32 MiB of frames: four times the usual default, half of what is asked for.
    auto done = std::make_shared<std::promise<int>>();
    auto result = done->get_future();
    ASSERT_TRUE(platform::thread::start_detached(std::size_t{64} << 20,
                                                 [done] { done->set_value(descend(32 * 1024)); }));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

// A process confined to one processor, as `taskset -c 0` confines it, counts one.
TEST(ThreadTest, UsableCoresAreThoseTheProcessMayRunOn) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::thread::usable_cores(), static_cast<std::size_t>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    auto confined = platform::thread::usable_cores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(confined, 1u);
}

}  // namespace
