#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace provider_common::text {

// One UTF-8 sequence at the start of some bytes.
struct Utf8Step {
    std::size_t length = 0;  // bytes taken: the sequence, or the maximal invalid part of one
    bool valid = false;
    bool incomplete = false;  // the bytes end inside a sequence that could still be valid
    char32_t code_point = 0;  // when valid
};

// Reads the sequence at the start of `bytes` (which must not be empty).
Utf8Step utf8_step(std::string_view bytes);

// Where the bytes first fail to be UTF-8, in the usual decoder wording; none when valid.
std::optional<std::string> utf8_fault(std::string_view bytes);

// The first `count` code points of valid UTF-8 `text` (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// ASCII letters compared without case; all other bytes as they are.
bool iequals(std::string_view a, std::string_view b);

}  // namespace provider_common::text
