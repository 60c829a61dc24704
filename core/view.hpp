#pragma once

#include <optional>

#include "core/span.hpp"

namespace core {

// Something that shows itself; rendering does not change it.
class View {
  public:
    virtual ~View() = default;
    virtual Spans render() const = 0;
};

// A running tool call or command. `advance` returns the result once finished (and the task is
// not advanced again), nothing while it still runs; it blocks briefly for progress rather than
// returning at once. `cancel` asks it to stop; a later `advance` still returns a result.
template <class Result>
class Task : public View {
  public:
    virtual std::optional<Result> advance() = 0;
    virtual void cancel() = 0;
};

}  // namespace core
