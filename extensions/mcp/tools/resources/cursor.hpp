#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The listing cursor: the base64url text, without "=", of the compact JSON object that maps
// each server to the cursor it returned.
namespace mcp::tools::resources::cursor {

std::string encode(const std::map<std::string, std::string>& cursors);
// Nothing unless the text decodes to a non-empty object of strings.
std::optional<std::map<std::string, std::string>> decode(std::string_view text);

}  // namespace mcp::tools::resources::cursor
