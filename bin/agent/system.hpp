#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/extension.hpp"
#include "core/session.hpp"

// Putting a system prompt together from its parts.
namespace korvel::agent::system {

// The parts that are not absent, empty or only white space, joined with "\n\n---\n\n"; absent
// when no part is left.
std::optional<std::string> join(const std::vector<std::optional<std::string>>& parts);

// The extensions' non-blank system-prompt texts, in extension order, joined as above.
std::optional<std::string> resolve(const std::vector<core::extension::Extension>& extensions);

// A turn's system prompt: the base, then the system prompt of the last prompt event of the
// effective conversation that carries one.
std::optional<std::string> compose(const std::optional<std::string>& base,
                                   const core::session::Session& session);

}  // namespace korvel::agent::system
