#pragma once

#include <vector>

#include "core/session.hpp"

namespace status::turn {

// The dollars of each turn of the main conversation that made at least one response, oldest
// first. A turn's responses are all those created during it: its tasks', title generations and
// compactions included; a response without a cost adds nothing.
std::vector<double> costs(const core::session::Session& session);

}  // namespace status::turn
