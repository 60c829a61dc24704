#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Paging of long line lists for the model: lines are cut into pieces of at most 2,000
// characters (Unicode scalar values), and a page holds at most a given number of pieces and
// 50,000 characters.
namespace browser::tools {

inline constexpr std::size_t piece_characters = 2000;
inline constexpr std::size_t page_characters = 50000;

// One page of pieces.
struct Excerpt {
    std::string text;             // the pieces joined with line feeds
    std::uint64_t next_offset{};  // 1-based, of the first piece after the page
    bool more = false;            // pieces follow the page
    std::size_t total{};          // pieces in all

    friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

// The page of the lines' pieces from the 1-based `offset`, of at most `limit` pieces.
std::expected<Excerpt, std::string> paginate(std::span<const std::string> lines,
                                             std::uint64_t offset, std::uint64_t limit);

// The text cut into pieces of 2,000 characters, the last holding the rest; one empty piece
// for an empty text.
std::vector<std::string_view> split(std::string_view text);

}  // namespace browser::tools
