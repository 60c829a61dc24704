#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/session.hpp"

namespace korvel::agent::bounds {

// What one answer holds so far of its text, of its thinking and of each call's arguments,
// against `core::provider::answer_limit`.
class Answer {
  public:
    // The failure ("the answer's text exceeds the limit of 64 MiB", and so on) when the event
    // takes the answer past a limit: the event is then not kept, and the answer ends there.
    std::optional<std::string> exceeded(const core::session::Event& event);

  private:
    std::size_t text_ = 0;
    std::size_t thinking_ = 0;
    std::map<std::string, std::size_t> arguments_;  // by call id
};

}  // namespace korvel::agent::bounds
