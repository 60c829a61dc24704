#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The failure message of an edit whose text is not in the file, quoting the place that the
// model most likely meant so that it can copy the exact text on its next try.
namespace fs::closest {

// Why `old` does not occur in `text`: the block that matches it but for whitespace, else the
// most similar block of lines (score at least 0.6), else a plain request to read the file
// again. `display` names the file.
std::string not_found(std::string_view text, std::string_view old, std::string_view display);

// The line without any White_Space character.
std::string compact(std::string_view line);

// The sorted neighbouring character pairs of the line with its words joined by single blanks;
// a one-character line pairs that character with itself. A pair packs the first character into
// the high half.
std::vector<std::uint64_t> bigrams(std::string_view line);

// Dice similarity of two sorted pair lists: 1 when both are empty, 0 when one is.
double similarity(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// The first 20 lines, each cut at 200 characters, then "… N more lines" for the rest.
std::string excerpt(const std::vector<std::string_view>& lines);

}  // namespace fs::closest
