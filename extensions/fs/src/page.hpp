#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/fs/src/io.hpp"

// Paging a complete, ordered listing with `offset` (one-based) and `limit`.
namespace fs::page {

// The words for one item and for several.
struct Noun {
    std::string_view singular;
    std::string_view plural;
};

// The items shown: positions start to end - 1 of the whole list.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// The largest `limit` a listing accepts.
inline constexpr std::uint64_t max_limit = 1000;

io::Result<void> validate(std::uint64_t offset, std::uint64_t limit);

// Fails when the offset lies past the end of a non-empty list.
io::Result<Range> range(std::uint64_t offset, std::uint64_t limit, std::uint64_t total,
                        const Noun& noun);

// The sentence behind the tool's message that tells how to see the rest (it begins with a
// blank), or nothing when the page shows everything.
std::string note(Range range, std::uint64_t total, const Noun& noun);

// The page as JSON: "message", the items under `key`, "offset", "total" and, when more follow,
// "nextOffset".
nlohmann::json output(std::string message, std::string_view key, std::vector<std::string> items,
                      std::uint64_t offset, Range range, std::uint64_t total);

// a + b, stopping at the largest 64-bit value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace fs::page
