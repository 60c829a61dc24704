#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

// YAML documents read with libyaml and resolved by the YAML 1.2 core schema: only
// true/True/TRUE and false/False/FALSE are booleans; ~, null, Null, NULL and an empty plain
// value are null.
namespace local::yaml {

// A place in the text, lines and columns from 1.
struct Mark {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct Node {
    enum class Kind { Scalar, Mapping, Sequence };
    Kind kind = Kind::Scalar;
    std::string text;   // a scalar's value
    bool plain = true;  // a scalar written without quotes or block indicator
    std::string tag;    // the resolved tag, empty when none was written
    Mark mark;
    std::vector<std::pair<Node, Node>> entries;  // a mapping's, in text order
    std::vector<Node> items;                     // a sequence's
};

// The one document of a text, or none when the text holds no document. Aliases are expanded.
core::Result<std::optional<Node>> parse(std::string_view text);
// The first document of a text, or none; what follows its end is not read.
core::Result<std::optional<Node>> first(std::string_view text);

// A null word or a null tag, or an empty plain value.
bool is_null(const Node& node);
// A key written without a value (an empty plain scalar).
bool is_empty(const Node& node);
std::optional<bool> boolean(const Node& node);

// What a node holds under the core schema; `Other` for collections and for scalars of tags
// outside it.
enum class Type { Null, Boolean, Integer, Float, String, Other };
Type type(const Node& node);
// The value as "invalid type" messages name it: "map", "unit value", "string \"x\"", ….
std::string describe(const Node& node);

// " at line {} column {}".
std::string place(const Mark& mark);

}  // namespace local::yaml
