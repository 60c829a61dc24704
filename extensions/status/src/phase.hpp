#pragma once

#include "core/session.hpp"

// Where the main conversation's turn stands, as its events tell.
namespace status::phase {

enum class Phase {
    Waiting,  // for the model's answer
    Tools,    // the answer asked for tools; the turn goes on after their results
    Idle,
};

// The phase after one event of the main conversation; task events change nothing.
Phase next(Phase phase, const core::session::Event& event);

}  // namespace status::phase
