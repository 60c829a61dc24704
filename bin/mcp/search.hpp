#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace korvel::mcp::search {

// Prints the catalogue rows that match the words, best first; no match is only reported.
core::Result<void> search(const std::vector<std::string>& words);

}  // namespace korvel::mcp::search
