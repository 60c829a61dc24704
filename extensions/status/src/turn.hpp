#pragma once

#include <cstddef>
#include <vector>

#include "core/session.hpp"
#include "extensions/status/src/phase.hpp"
#include "extensions/status/src/responses.hpp"

namespace status::turn {

// Where the turns of the main conversation begin: a prompt always begins one, an invocation
// when the conversation was idle and its last call did not fail (else it is a retry).
class Turns {
  public:
    // Called with each event before it is fed into the accounting that holds `responses`.
    void feed(const core::session::Event& event, std::size_t responses);
    // The dollars of each turn that made at least one response, of the accounting fed along.
    std::vector<double> costs(const std::vector<responses::Response>& responses) const;

  private:
    std::vector<std::size_t> starts_;  // the number of responses when each turn began
    phase::Phase phase_ = phase::Phase::Idle;
    bool failed_ = false;
};

// The dollars of each turn of the main conversation that made at least one response, oldest
// first. A turn's responses are all those created during it: its tasks', title generations and
// compactions included; a response without a cost adds nothing.
std::vector<double> costs(const core::session::Session& session);

}  // namespace status::turn
