#pragma once

#include <atomic>
#include <chrono>

namespace net::http {

// The mark of a streamed answer's progress, renewed by its reader whenever the answer grows as
// the reader judges it: keep-alive comments and pings carry nothing and leave it as it is. Once
// a reader has taken a response's mark, the response's reads fail as a time-out when the
// client's `progress_timeout` passes without it being renewed.
class Progress {
  public:
    using Clock = std::chrono::steady_clock;

    Progress() : last_(Clock::now().time_since_epoch().count()) {}

    void made() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    Clock::time_point last() const {
        return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
    }

  private:
    std::atomic<Clock::rep> last_;
};

}  // namespace net::http
