/*
 * Runs blocking pipe work on its own thread and lets another thread interrupt it. `spawn` shares a
 * wake-up and a finished flag between the thread and its `Worker`; `cancel` signals the wake-up
 * and `join` waits for the thread to end.
 */
#include "extensions/mcp/transport/stdio/pipe.hpp"

#include <exception>

#include <fmt/core.h>

namespace mcp::transport::stdio::pipe {

std::expected<sys::Cancellation, std::error_code> sys::Cancellation::make() {
    auto wakeup = platform::process::Wakeup::make();
    if (!wakeup) return std::unexpected(wakeup.error());
    return Cancellation(std::make_shared<platform::process::Wakeup>(std::move(*wakeup)));
}

std::expected<Worker, std::error_code> Worker::spawn(platform::process::Pipe pipe, Work work) {
    auto cancellation = sys::Cancellation::make();
    if (!cancellation) return std::unexpected(cancellation.error());
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        // The thread constructor throws `std::system_error` when no thread can be started; the
        // handler below turns that into a returned code.
        std::thread thread([pipe = std::move(pipe), work = std::move(work), finished,
                            cancellation = *cancellation]() mutable {
            // An exception that left the thread function would end the whole process through
            // `std::terminate`.
            try {
                work(pipe, cancellation.wakeup());
            } catch (const std::exception& failure) {
                fmt::print(stderr, "MCP pipe worker failed: {}\n", failure.what());
            }
            // Closed before the flag is set, so whoever sees `finished()` turn true knows that the
            // pipe is closed too.
            pipe.close();
            finished->store(true);
        });
        return Worker(std::move(thread), std::move(finished), std::move(*cancellation));
    } catch (const std::system_error& failure) {
        return std::unexpected(failure.code());
    }
}

Worker::~Worker() {
    if (thread_.joinable()) {
        // Without the signal, `join` could wait for as long as the thread stays blocked on its
        // pipe.
        cancel();
        thread_.join();
    }
}

void Worker::cancel() const {
    if (!finished()) cancellation_.cancel();
}

void Worker::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace mcp::transport::stdio::pipe
