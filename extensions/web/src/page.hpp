#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Long texts go back a window of lines at a time; long lines are cut into pieces first.
namespace web::page {

inline constexpr std::size_t piece_characters = 2000;
inline constexpr std::size_t window_characters = 50000;

struct Page {
    std::optional<std::uint64_t> next_offset;  // when lines remain after the window
    std::string content;
    std::uint64_t total = 0;
};

// The line in pieces of at most 2000 characters; an empty line is one empty piece.
std::vector<std::string_view> split(std::string_view line);

// The lines from `offset` (counted from 1), at most `limit` and 50,000 characters of them.
core::Result<Page> select(std::string_view text, std::uint64_t offset, std::uint64_t limit);

}  // namespace web::page
