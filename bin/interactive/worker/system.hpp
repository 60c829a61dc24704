#pragma once

#include <optional>
#include <string>

#include "core/session.hpp"
#include "core/span.hpp"

namespace korvel::interactive::worker::system {

// The system prompt the next turn would send, or a dim line saying it is empty.
core::Spans view(const core::session::Session& session, const std::optional<std::string>& text);

}  // namespace korvel::interactive::worker::system
