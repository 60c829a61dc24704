#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace korvel::console::prompt::secret {

// Asks for a secret under the label: an in-place input on a terminal, a line typed without echo
// when only standard input is one, else a line of standard input without a prompt.
core::Result<std::string> read(const std::string& label);

// The first 7 characters, "…" and the last 4 of a secret longer than 21 characters; none for a
// shorter one, which would show too much of itself.
std::optional<std::string> mask(std::string_view secret);

}  // namespace korvel::console::prompt::secret
