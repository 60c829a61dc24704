#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "platform/thread.hpp"

// Time-limited PDF work: each call's work runs on a detached worker thread while the caller
// waits at most the limit; past it the worker gives up at its next deadline check.
namespace pdf::limit {

using Clock = std::chrono::steady_clock;

// Thrown by `Deadline::check`; only the worker of `run` catches it.
struct Expired {};

enum class Failure {
    TimedOut,     // the limit passed, or the work stopped at a deadline check
    OutOfMemory,  // no room for the worker's stack, or its work ran out of memory
    Crashed,      // the worker sent nothing, or its work threw something else
};

// The deadline of one running call. Checks only read the monotonic clock.
class Deadline {
  public:
    Deadline(Clock::time_point start, Clock::duration limit) : start_(start), limit_(limit) {}

    Clock::time_point start() const { return start_; }
    Clock::duration limit() const { return limit_; }

    // Whether the whole limit has passed; for callbacks inside MuPDF, which must not throw.
    bool expired() const noexcept { return Clock::now() - start_ >= limit_; }
    // Throws `Expired` once the limit has passed.
    void check() const {
        if (expired()) throw Expired{};
    }
    // Whether `fraction` of the limit has passed; the fraction must give a finite,
    // non-negative time.
    bool passed(double fraction) const;

  private:
    Clock::time_point start_;
    Clock::duration limit_;
};

// The stack of a worker. MuPDF recurses over nested structures of a file (objects, forms,
// patterns, fonts), each level inside one of its error handlers, of which it nests at most 256;
// this holds the deepest such recursion many times over. The one recursion it does not bound,
// PostScript functions, is checked before the document is used (see `mupdf::Pdf::open`).
inline constexpr std::size_t worker_stack = std::size_t{64} << 20;

// Runs `work(deadline)` on a new detached thread and waits at most `limit` for its value.
// The work is moved to the thread and must own everything it uses; a value that arrives
// after the caller stopped waiting is dropped on the worker thread.
template <class Work>
auto run(Clock::duration limit, Work work)
    -> std::expected<std::invoke_result_t<Work&, const Deadline&>, Failure> {
    using Value = std::invoke_result_t<Work&, const Deadline&>;
    using Message = std::variant<Value, std::exception_ptr>;

    Deadline deadline(Clock::now(), limit);
    auto [sender, receiver] = core::channel<Message>();
    try {
        bool started = platform::thread::start_detached(
            worker_stack, [sender = std::move(sender), deadline, work = std::move(work)]() mutable {
                platform::thread::set_name("pdf");
                try {
                    sender.send(Message(std::in_place_index<0>, work(deadline)));
                } catch (...) {
                    sender.send(Message(std::in_place_index<1>, std::current_exception()));
                }
            });
        // What stops a thread with a stack of this size from starting is nearly always the
        // address space or the memory that the stack cannot be given.
        if (!started) return std::unexpected(Failure::OutOfMemory);
    } catch (...) {
        return std::unexpected(Failure::Crashed);
    }

    auto message = receiver.recv_for(limit);
    if (!message) {
        return std::unexpected(message.error() == core::RecvError::Timeout ? Failure::TimedOut
                                                                           : Failure::Crashed);
    }
    if (message->index() == 0) return std::get<0>(std::move(*message));
    try {
        std::rethrow_exception(std::get<1>(*message));
    } catch (const Expired&) {
        return std::unexpected(Failure::TimedOut);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure::OutOfMemory);
    } catch (...) {
        return std::unexpected(Failure::Crashed);
    }
}

}  // namespace pdf::limit
