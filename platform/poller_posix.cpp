/*
 * Waits on many descriptors through one epoll instance, in which an eventfd is registered beside
 * the callers' descriptors under a reserved token. Wakers write to that eventfd from other
 * threads; `wait` drains it and leaves it out of the events it returns. The eventfd is shared by
 * the poller and its wakers, while the epoll descriptor belongs to the poller alone.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/poller.hpp"

namespace platform::poller {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// The token of the wake-up descriptor; callers' tokens are never this.
constexpr std::uint64_t wake_token = UINT64_MAX;

}  // namespace

// Closes the eventfd when the last holder, poller or waker, is gone, so a late wake never writes
// to a number that has since been given to another file.
struct Waker::Shared {
    int fd = -1;
    ~Shared() {
        if (fd >= 0) ::close(fd);
    }
};

// The counter keeps the signal, so a wake sent while no wait is running ends the next one. Only
// EINTR repeats the write; on a full counter the non-blocking descriptor fails at once and the
// loop ends.
void Waker::wake() const {
    if (!shared_ || shared_->fd < 0) return;
    std::uint64_t one = 1;
    // A full counter already wakes the poller.
    while (::write(shared_->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::expected<Poller, std::error_code> Poller::create() {
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    auto shared = std::make_shared<Waker::Shared>();
    shared->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->fd < 0) {
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    // From here `poller` owns the epoll descriptor, so the failure below needs no close of its
    // own.
    Poller poller(fd, shared);
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = wake_token;
    if (::epoll_ctl(fd, EPOLL_CTL_ADD, shared->fd, &entry) != 0)
        return std::unexpected(last_error());
    return poller;
}

Poller::Poller(Poller&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shared_(std::move(other.shared_)) {}
Poller& Poller::operator=(Poller&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        shared_ = std::move(other.shared_);
    }
    return *this;
}
Poller::~Poller() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::expected<void, std::error_code> control(int poller, int op, int fd, std::uint64_t token,
                                             bool readable, bool writable) {
    epoll_event entry{};
    // EPOLLERR and EPOLLHUP are reported without being asked for, so a descriptor with both flags
    // false still shows up when it fails.
    entry.events = (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (writable ? EPOLLOUT : 0u);
    entry.data.u64 = token;
    if (::epoll_ctl(poller, op, fd, &entry) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

std::expected<void, std::error_code> Poller::add(int fd, std::uint64_t token, bool readable,
                                                 bool writable) {
    return control(fd_, EPOLL_CTL_ADD, fd, token, readable, writable);
}

std::expected<void, std::error_code> Poller::modify(int fd, std::uint64_t token, bool readable,
                                                    bool writable) {
    return control(fd_, EPOLL_CTL_MOD, fd, token, readable, writable);
}

void Poller::remove(int fd) {
    (void)::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

std::expected<std::vector<Event>, std::error_code> Poller::wait(
    std::optional<std::chrono::milliseconds> timeout) {
    // At most 256 entries come back from one call; descriptors beyond that stay ready and are
    // reported by later waits.
    std::array<epoll_event, 256> ready{};
    int ms = -1;
    // A negative timeout becomes 0, which looks without waiting, because epoll_wait would take -1
    // as no limit. Longer ones are capped at INT_MAX milliseconds.
    if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT_MAX));
    int n = ::epoll_wait(fd_, ready.data(), static_cast<int>(ready.size()), ms);
    if (n < 0) {
        // A signal looks to the caller like a time-out, so an empty result does not prove that the
        // full time has passed.
        if (errno == EINTR) return std::vector<Event>{};
        return std::unexpected(last_error());
    }
    std::vector<Event> events;
    events.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto& entry = ready[static_cast<std::size_t>(i)];
        if (entry.data.u64 == wake_token) {
            // One read resets the counter to 0, so several wakes before it end a single wait. Left
            // unread, the descriptor would stay ready and end every later wait at once.
            std::uint64_t count = 0;
            (void)::read(shared_->fd, &count, sizeof count);
            continue;
        }
        events.push_back(Event{entry.data.u64, (entry.events & EPOLLIN) != 0,
                               (entry.events & EPOLLOUT) != 0,
                               (entry.events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0});
    }
    return events;
}

}  // namespace platform::poller
