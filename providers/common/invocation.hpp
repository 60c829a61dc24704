#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "core/iterator.hpp"
#include "core/session.hpp"

namespace provider_common::invocation {

// The events of one invocation: the Invocation event at once; the request goes out on the next
// pull, and the answer's events or the one completion that reports the failure follow.
class Sequence : public core::Iterator<core::session::Event> {
  public:
    explicit Sequence(core::session::Event::Invocation announced)
        : announced_(std::move(announced)) {}

    std::optional<core::session::Event> next() final;

  protected:
    // Sends the request once: the answer's events, or the completion that ends the invocation.
    virtual std::expected<core::IteratorPtr<core::session::Event>, core::session::Event::Completion>
    start() = 0;

  private:
    enum class State { Created, Invoked, Streaming, Finished };

    core::session::Event::Invocation announced_;
    State state_ = State::Created;
    core::IteratorPtr<core::session::Event> stream_;
};

}  // namespace provider_common::invocation
