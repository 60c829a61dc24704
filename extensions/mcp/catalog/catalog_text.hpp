#pragma once

#include <string_view>

namespace mcp::catalog {

// The text of catalog.json, built in.
std::string_view bundled_text();

}  // namespace mcp::catalog
