/*
 * Hands out one invocation's events pull by pull: the announcement first, then what start() gives
 * on the second pull, and nothing once the state is Finished.
 */
#include "providers/common/invocation.hpp"

#include <utility>

namespace provider_common::invocation {

using core::session::Event;

std::optional<Event> Sequence::next() {
    switch (state_) {
        case State::Created:
            state_ = State::Invoked;
            return std::move(announced_);
        case State::Invoked: {
            auto started = start();
            if (!started) {
                state_ = State::Finished;
                return std::move(started).error();
            }
            stream_ = std::move(*started);
            state_ = State::Streaming;
            // The state is Streaming by now, so this goes one level deep, and the pull that sent
            // the request also gives the stream's first event.
            return next();
        }
        case State::Streaming:
            if (auto event = stream_->next()) return event;
            stream_.reset();
            state_ = State::Finished;
            return std::nullopt;
        case State::Finished:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace provider_common::invocation
