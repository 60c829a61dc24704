#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

enum class RecvError {
    Timeout,  // nothing arrived in time; senders remain
    Closed,   // every sender is gone and nothing is queued
};

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver = true;
    std::optional<std::size_t> capacity;

    void release_sender() {
        std::lock_guard lock(mutex);
        if (--senders == 0) readable.notify_all();
    }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class WeakSender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity);

// The sending end; copies share the channel, which closes for the receiver when the last goes.
template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) { acquire(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            acquire();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (and the value dropped) once the receiver is gone. A bounded channel
    // waits for room.
    bool send(T value) const {
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] {
            return !state_->receiver || !state_->capacity ||
                   state_->queue.size() < *state_->capacity;
        });
        if (!state_->receiver) return false;
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return true;
    }

    enum class Offer { Queued, Full, Closed };
    // Queues the value without waiting; it is left in place unless queued.
    Offer try_send(T& value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) return Offer::Closed;
        if (state_->capacity && state_->queue.size() >= *state_->capacity) return Offer::Full;
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return Offer::Queued;
    }

    // Whether the receiver still exists.
    bool connected() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver;
    }

    WeakSender<T> downgrade() const { return WeakSender<T>(state_); }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
    friend class WeakSender<T>;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void acquire() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (state_) state_->release_sender();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A sender that does not keep the channel open; `upgrade` while some sender still lives.
template <class T>
class WeakSender {
  public:
    WeakSender() = default;

    std::optional<Sender<T>> upgrade() const {
        auto state = state_.lock();
        if (!state) return std::nullopt;
        std::lock_guard lock(state->mutex);
        if (state->senders == 0) return std::nullopt;
        ++state->senders;
        return Sender<T>(std::move(state));
    }

  private:
    friend class Sender<T>;
    explicit WeakSender(std::weak_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::weak_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end; dropping it makes further sends fail and discards what is queued.
template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for a value; none once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        bool ready = state_->readable.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return std::unexpected(RecvError::Timeout);
        if (auto value = take(lock)) return std::move(*value);
        return std::unexpected(RecvError::Closed);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(state_->mutex);
        if (auto value = take(lock)) return std::move(*value);
        return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Timeout);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->writable.notify_one();
        return value;
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            dropped.swap(state_->queue);
        }
        state_->writable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    return make_channel<T>(std::nullopt);
}

// A channel that holds at most one value; a send waits until the previous one is taken.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel() {
    return make_channel<T>(1);
}

// The sending end of a one-shot channel: it sends once, and is used up by that.
template <class T>
class OneshotSender {
  public:
    bool send(T value) && {
        Sender<T> sender = std::move(sender_);
        return sender.send(std::move(value));
    }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, Receiver<U>> oneshot();
    explicit OneshotSender(Sender<T> sender) : sender_(std::move(sender)) {}
    Sender<T> sender_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
    auto [tx, rx] = make_channel<T>(1);
    return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace core
