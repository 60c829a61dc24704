#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/process.hpp"

namespace mcp::transport::stdio::pipe {

namespace sys {
// What ends the blocked I/O of one worker: a wake-up that its pipe waits poll beside the pipe.
class Cancellation {
  public:
    Cancellation() = default;
    static std::expected<Cancellation, std::error_code> make();
    void cancel() const {
        if (wakeup_) wakeup_->signal();
    }
    const platform::process::Wakeup& wakeup() const { return *wakeup_; }

  private:
    explicit Cancellation(std::shared_ptr<platform::process::Wakeup> wakeup)
        : wakeup_(std::move(wakeup)) {}
    std::shared_ptr<platform::process::Wakeup> wakeup_;
};
}  // namespace sys

// The work of one worker: it owns the pipe, which is closed when the work returns, and passes
// the wake-up to every read or write on it.
using Work = std::move_only_function<void(platform::process::Pipe& pipe,
                                          const platform::process::Wakeup& wakeup)>;

// One thread doing blocking I/O on one pipe, which another thread can cancel.
class Worker {
  public:
    static std::expected<Worker, std::error_code> spawn(platform::process::Pipe pipe, Work work);

    Worker() = default;  // none: already ended
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&&) noexcept = default;
    ~Worker();

    // Ends the I/O that the thread is blocked in, and every later wait of it.
    void cancel() const;
    bool finished() const { return !thread_.joinable() || finished_->load(); }
    bool joined() const { return !thread_.joinable(); }
    void join();

  private:
    Worker(std::thread thread, std::shared_ptr<std::atomic<bool>> finished,
           sys::Cancellation cancellation)
        : thread_(std::move(thread)),
          finished_(std::move(finished)),
          cancellation_(std::move(cancellation)) {}

    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
    sys::Cancellation cancellation_;
};

}  // namespace mcp::transport::stdio::pipe
