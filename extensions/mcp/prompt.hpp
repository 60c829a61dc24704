#pragma once

#include <optional>
#include <string>

namespace mcp::prompt {

// The system-prompt text about remote tools and resources; none when there are neither.
std::optional<std::string> prompt(bool tools, bool resources);

}  // namespace mcp::prompt
