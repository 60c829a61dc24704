#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/regex.hpp"

// The matching lines of one file's text, and their listing as `rg -n` prints it.
namespace fs::tools::grep {

// The call's expression, compiled once for all files.
class Expression {
  public:
    // `source` is the pattern text as the engine reads it (a literal already escaped).
    static io::Result<Expression> compile(std::string_view source, regex::Options options,
                                          bool literal);

    // Matches one line alone.
    const regex::Regex& line() const { return line_; }
    // Matches the whole text, or none when it can find other lines than `line` does.
    const regex::Regex* scan() const { return scan_ ? &*scan_ : nullptr; }
    bool multiline() const { return multiline_; }

  private:
    Expression(regex::Regex line, std::optional<regex::Regex> scan, bool multiline)
        : line_(std::move(line)), scan_(std::move(scan)), multiline_(multiline) {}

    regex::Regex line_;
    std::optional<regex::Regex> scan_;
    bool multiline_;
};

// Whether a search of a whole text with multi-line anchors finds a match on every line that
// holds one alone: false for patterns that look beyond a match (lookaround, `\A`, `\z`, `\Z`,
// `\G`), that move its start (`\K`), that never give back (atomic groups, possessive
// quantifiers), that quote (`\Q`), that use verbs or that switch multi-line anchors off.
bool scans_like_lines(std::string_view pattern);

// The number of lines of the text, as `text::split_lines` splits it.
std::size_t line_count(std::string_view text);

// The zero-based indices of the lines that hold a match, in order: each line searched alone,
// or the whole text in multi-line mode, where every line that a match touches counts once.
std::expected<std::vector<std::size_t>, regex::Failure> matching_lines(
    std::string_view text, const Expression& expression);

// Appends the entries of the matching lines `matching[skip]` to `matching[take - 1]` of the
// file `display`, with `context` lines around them that stop short of the file's other
// matching lines; "--" sets groups apart when `context` is above 0 and `entries` holds any.
std::expected<void, regex::Failure> print(std::string_view display,
                                          std::span<const std::string_view> lines,
                                          std::span<const std::size_t> matching, std::size_t skip,
                                          std::size_t take, const Expression& expression,
                                          std::size_t context, std::vector<std::string>& entries);

// As `print`, for a file of `count` lines that are not all at hand: `line(i)` gives line i.
std::expected<void, regex::Failure> print(std::string_view display, std::size_t count,
                                          const std::function<std::string_view(std::size_t)>& line,
                                          std::span<const std::size_t> matching, std::size_t skip,
                                          std::size_t take, const Expression& expression,
                                          std::size_t context, std::vector<std::string>& entries);

}  // namespace fs::tools::grep
