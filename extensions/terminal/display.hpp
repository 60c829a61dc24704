#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/span.hpp"
#include "extensions/terminal/output.hpp"

// The one-line views of the terminal tools: a highlighted command, an output line, an exit
// reason and a job summary.
namespace terminal::display {

namespace command {
// Commands bold, options dim, quoted parts green, on the command's one-line form.
core::Spans command(std::string_view text);
}  // namespace command

// The line without escape sequences and control characters, red from stderr, dim otherwise.
core::Spans line(const output::Line& line);
// The text of `line` without escape sequences, tabs as four spaces, no control characters.
std::string clean(std::string_view text);

// "✓" in green, or "✗ {reason}" in red.
core::Span exit(const nlohmann::json& object);

// The job's mark or exit reason, then its fixed elapsed time.
core::Spans job(const nlohmann::json& object);

}  // namespace terminal::display
