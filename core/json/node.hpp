#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/fault.hpp"

namespace core::json {

struct Member;

// One JSON value as the parser read it: object members stay in text order with repeated keys
// visible, and integers keep their sign class. A syntax fault cuts the tree short: the value at
// the fault is `Broken`, and every array or object around it is not `complete`.
struct Node {
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Unsigned,  // a non-negative integer up to 2^64 - 1
        Signed,    // a negative integer down to -2^63 (and -0)
        Float,     // a fraction, an exponent, or an integer beyond those ranges
        String,
        Array,
        Object,
        Broken,
    };

    Kind kind = Kind::Null;
    bool complete = true;  // arrays and objects: the closing bracket was read, every item is whole
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<Node> items;
    std::vector<Member> members;
    // Positions of values read from a text (line 0 for values from elsewhere): `start` stands
    // before the first byte, `end` after the last one.
    Position start;
    Position end;
};

struct Member {
    std::string key;
    Position key_end;  // after the key and the blanks before its colon
    Node value;
};

// The value and everything in it were read without a syntax fault.
inline bool intact(const Node& node) {
    return node.kind != Node::Kind::Broken && node.complete;
}

}  // namespace core::json
