#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The HTTP header lines that mirror parts of a request, and the tool arguments that a tool's
// input schema marks, with `x-mcp-header`, to travel as "Mcp-Param-{name}" lines.
namespace mcp::protocol::headers {

// Header lines, name and value, sent in their order.
using Lines = std::vector<std::pair<std::string, std::string>>;

// One declared argument header.
struct ParamHeader {
    std::string name;               // as declared, case kept
    std::vector<std::string> path;  // property names from the arguments' root, never empty

    friend bool operator==(const ParamHeader&, const ParamHeader&) = default;
};

// The value unchanged when it is printable ASCII without a space at either end (and does not
// itself look encoded), else "=?base64?{Base64 of its bytes}?=".
std::string encode(std::string_view value);

// The declarations of a tool's input schema in the order the walk meets them, or the message
// of the first malformed one. Names must be unique regardless of ASCII case.
std::expected<std::vector<ParamHeader>, std::string> param_headers(const nlohmann::json& schema);

// The walk behind `param_headers`: `path` is absent below anything but a chain of `properties`
// keywords from the root (where it is empty).
std::expected<void, std::string> collect(const nlohmann::json& node,
                                         const std::optional<std::vector<std::string>>& path,
                                         std::vector<ParamHeader>& found);

// The "Mcp-Param-{name}" lines of one call: a boolean, number or string found at a declared
// path gives its line; anything else, or nothing there, gives none.
Lines extract(std::span<const ParamHeader> declared, const nlohmann::json& arguments);

}  // namespace mcp::protocol::headers
