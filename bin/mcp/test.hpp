#pragma once

#include <string>

#include "core/result.hpp"

namespace korvel::mcp::test {

// Checks the saved server of that name as `mcp list` checks every saved server.
core::Result<void> test(const std::string& name);

}  // namespace korvel::mcp::test
