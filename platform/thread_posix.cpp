/*
 * Starts and names threads through pthreads, counts usable processors and can make a chosen start
 * fail. The countdown to that failure belongs to each thread: fail_start sets it and check_start
 * uses it up, while start_detached does not consult it.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <system_error>

#include "platform/signal_hook.hpp"

namespace platform::thread {

namespace {

thread_local std::size_t starts_to_failure = 0;  // 0: no start fails

}  // namespace

// Cut here because pthread_setname_np refuses a longer name instead of shortening it; the copy
// also supplies the closing null.
void set_name(std::string_view name) {
    std::string kept(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}

namespace {

using Body = std::move_only_function<void()>;

// Takes over the body that start_detached released, so it is destroyed when the thread ends.
void* trampoline(void* argument) {
    std::unique_ptr<Body> body(static_cast<Body*>(argument));
    signal_hook::guard_thread();
    (*body)();
    return nullptr;
}

}  // namespace

bool start_detached(std::size_t stack_size, std::move_only_function<void()> body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    long page = sysconf(_SC_PAGESIZE);
    std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 20480.
    size = (size + unit - 1) / unit * unit;
    bool ready = pthread_attr_setstacksize(&attributes, size) == 0 &&
                 pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    bool started = false;
    if (ready) {
        auto owned = std::make_unique<Body>(std::move(body));
        pthread_t thread;
        if (pthread_create(&thread, &attributes, trampoline, owned.get()) == 0) {
            // The new thread owns the body from here on; after a failed create, `owned` still
            // destroys it.
            owned.release();
            started = true;
        }
    }
    pthread_attr_destroy(&attributes);
    return started;
}

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
    }
    // Reached when the affinity call fails. hardware_concurrency may give 0, hence the minimum of
    // 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void check_start() {
    if (starts_to_failure == 0) return;
    // With 2 set, the first start passes and the second throws; the count is then 0, so later ones
    // pass.
    if (--starts_to_failure == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start failed");
}

namespace testing {

void fail_start(std::size_t nth) {
    starts_to_failure = nth;
}

}  // namespace testing

}  // namespace platform::thread
