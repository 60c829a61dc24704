#pragma once

#include <optional>
#include <string_view>

#include "core/json/fault.hpp"
#include "core/json/node.hpp"

namespace core::json {

// Arrays and objects nest at most this deep; one more level fails with "recursion limit
// exceeded".
inline constexpr int max_depth = 127;

struct Parsed {
    Node root;                      // cut short at `syntax` when that is set
    std::optional<Fault> syntax;    // the syntax fault met inside the value
    std::optional<Fault> trailing;  // "trailing characters" after a whole value
};

// Parses one JSON value with the syntax messages and positions of serde_json. Blanks (space,
// tab, line feed, carriage return) may surround the value. A text with a syntax fault still
// gives the tree read up to the fault, so that a typed reader can meet the faults in text order.
Parsed parse(std::string_view text);

}  // namespace core::json
