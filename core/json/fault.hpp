#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core::json {

// Where the reader stood: lines from 1, the column of the last byte consumed on that line.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

// One step into a value read from an already parsed JSON value: an object key or an index.
using PathSegment = std::variant<std::string, std::size_t>;

// A failure of the reader. Faults found in a text carry their position; faults found in an
// already parsed value carry the path of the value instead, which the caller formats.
struct Fault {
    std::string message;
    std::optional<Position> position;
    std::vector<PathSegment> path;

    // The message with " at line {} column {}" when it has a position.
    std::string render() const;
};

// The accepted names of a message, each between backquotes: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// A text in double quotes with Rust's debug escapes: quotes, backslashes and control
// characters escaped by a backslash.
std::string literal(std::string_view text);
// A text as a value found in a message: `string "x"`, the text as `literal` writes it.
std::string quoted(std::string_view text);

// The shortest text that reads back as the same double, in the layout that serde_json's
// float formatting gives it ("1.5", "2.0", "1e-7", "1.5e300"); "NaN", "inf" and "-inf" for the
// values that JSON cannot hold.
std::string format_float(double value);

}  // namespace core::json
