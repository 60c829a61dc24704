#pragma once

#include <optional>
#include <string>

#include "core/session.hpp"

namespace korvel::agent::outcome {

// The mark of a finished call that did not succeed (the first line of its failure, or "Failed",
// "Timed out", "Interrupted" of a command's result); none when it did.
std::optional<std::string> failure_mark(const core::session::ToolOutcome& outcome);

}  // namespace korvel::agent::outcome
