#pragma once

#include <chrono>
#include <expected>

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
};

}  // namespace core
