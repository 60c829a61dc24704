#pragma once

// The scanning of JSON strings and numbers that the tree parser and the cursor share, so that
// both accept exactly the same texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/node.hpp"

namespace core::json::lex {

// The syntax messages more than one reader gives, worded as serde_json words them.
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_value = "expected value";

// How a scan ended: `message` is empty when the text was well formed; otherwise it is the
// syntax fault, placed after the last byte consumed or, when `at_next` is set, at the byte
// after that.
struct Outcome {
    std::string_view message;
    bool at_next = false;

    bool ok() const { return message.empty(); }
};

// The text of a string whose opening quote stands before `i`, appended to `out`; `i` ends after
// the closing quote (or where the fault lies).
Outcome string(std::string_view text, std::size_t& i, std::string& out);

struct Number {
    Node::Kind kind = Node::Kind::Unsigned;  // Unsigned, Signed or Float
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
};

// The number whose digits start at `i` (after its minus sign when `positive` is false), with
// serde_json's rules: an integer stays an integer while it fits 64 bits; everything else
// becomes a double, correctly rounded.
Outcome number(std::string_view text, std::size_t& i, bool positive, Number& out);

}  // namespace core::json::lex
