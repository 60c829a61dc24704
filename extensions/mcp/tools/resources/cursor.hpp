#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The listing cursor: the base64url text, without "=", of the compact JSON object that maps
// each server to where its list goes on: the cursor it returned, or, within a page that did not
// fit into one answer, an object of the page's "cursor" (none for the first page) and the
// entries of it to "skip".
namespace mcp::tools::resources::cursor {

struct Position {
    std::optional<std::string> cursor;  // the server's; none for its first page
    std::uint64_t skip = 0;             // entries of that page already shown
    friend bool operator==(const Position&, const Position&) = default;
};

std::string encode(const std::map<std::string, Position>& positions);
// Nothing unless the text decodes to a non-empty object of such positions.
std::optional<std::map<std::string, Position>> decode(std::string_view text);

}  // namespace mcp::tools::resources::cursor
