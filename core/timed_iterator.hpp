#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "core/channel.hpp"
#include "core/iterator.hpp"

namespace core {

// A blocking sequence whose next item can also be waited for until a deadline, so that its
// reader can do something else when nothing comes in time.
template <class T>
class TimedIterator : public Iterator<T> {
  public:
    // The next item; `RecvError::Timeout` when none came by `deadline` (a past deadline only
    // takes what is ready), `RecvError::Closed` once the sequence has ended.
    virtual std::expected<T, RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) = 0;
    // Asks for `ready` to be called, on any thread, whenever an item may have become ready or the
    // sequence may have ended, until the iterator is destroyed (a call may find nothing ready);
    // false when the sequence cannot tell, so that its reader has to look now and then.
    virtual bool notify(std::function<void()> ready) {
        (void)ready;
        return false;
    }
};

}  // namespace core
