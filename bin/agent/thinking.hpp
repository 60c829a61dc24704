#pragma once

#include <string>

#include "core/session.hpp"

namespace korvel::agent::thinking {

// Decides what to print between two thinking blocks of one streamed answer (blocks are parted
// by provider-state items) so that they read as separate paragraphs.
class Thinking {
  public:
    // The text to print before the event's thinking text: "", "\n" or "\n\n".
    std::string separator(const core::session::Event& event);

  private:
    void reset();

    int trailing_ = 0;  // line feeds ending what was printed, up to 2
    bool seen_ = false;
    bool pending_ = false;
};

}  // namespace korvel::agent::thinking
