#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

// One thread's wait for many file descriptors at once (epoll), which other threads can end early
// through a wake-up (an eventfd).
namespace platform::poller {

struct Event {
    std::uint64_t token = 0;  // what the descriptor was added with
    bool readable = false;
    bool writable = false;
    bool hung_up = false;  // the peer closed or the descriptor failed: reading tells which
};

// Ends one wait of its poller, from any thread; it stays valid after the poller is gone, when
// waking does nothing.
class Waker {
  public:
    void wake() const;

  private:
    friend class Poller;
    struct Shared;
    explicit Waker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

class Poller {
  public:
    static std::expected<Poller, std::error_code> create();

    Poller(Poller&&) noexcept;
    Poller& operator=(Poller&&) noexcept;
    ~Poller();

    // Watches `fd` for input (with the peer's end of sending) when `readable` and for room to
    // write when `writable`, reporting it with `token`; a failed or hung-up descriptor is always
    // reported. The descriptor stays the caller's; it must be removed before it is closed.
    std::expected<void, std::error_code> add(int fd, std::uint64_t token, bool readable = true,
                                             bool writable = false);
    std::expected<void, std::error_code> modify(int fd, std::uint64_t token, bool readable,
                                                bool writable);
    void remove(int fd);

    // The descriptors that are ready, waiting up to `timeout` (none: until one is, or a wake-up)
    // for the first; empty after a time-out or a wake-up.
    std::expected<std::vector<Event>, std::error_code> wait(
        std::optional<std::chrono::milliseconds> timeout);

    Waker waker() const { return Waker(shared_); }

  private:
    Poller(int fd, std::shared_ptr<Waker::Shared> shared) : fd_(fd), shared_(std::move(shared)) {}
    int fd_ = -1;
    std::shared_ptr<Waker::Shared> shared_;
};

}  // namespace platform::poller
