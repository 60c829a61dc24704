#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/session.hpp"

namespace korvel::agent::bounds {

// What one answer holds so far, its text, thinking, provider state and every call together,
// against `core::provider::answer_limit`.
class Answer {
  public:
    // The failure ("the answer exceeds the limit of 64 MiB") when the event takes the answer past
    // the limit: the event is then not kept, and the answer ends there.
    std::optional<std::string> exceeded(const core::session::Event& event);

  private:
    std::size_t held_ = 0;
};

}  // namespace korvel::agent::bounds
