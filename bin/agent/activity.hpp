#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/session.hpp"

namespace korvel::agent::activity {

// A one-line description of what a turn is doing, fed every recorded event.
class Activity {
  public:
    // The new line when it changed.
    std::optional<std::string> feed(const core::session::Event& event);
    void forget() { line_.reset(); }

  private:
    std::optional<std::string> line_;
    std::map<std::string, std::string> tools_;  // call id -> tool name
};

// The countdown line of a retry wait.
std::string retrying(std::uint64_t seconds);

}  // namespace korvel::agent::activity
