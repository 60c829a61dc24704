/*
 * Rewrites a text hunk by hunk: it is split into lines that remember their terminators, each
 * hunk's old lines are found and swapped for its new ones in that vector, and the lines are joined
 * at the end. Two values link the hunks: the floor keeps a hunk behind the lines that the previous
 * one placed, and the offset carries the shift found so far to the next header's line number. A
 * failure returns at once, and since the work is done on a copy, no partial result gets out.
 */
#include "extensions/fs/src/patch/apply.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::patch::apply {

namespace {

// Each FileLine holds a view of one of these literals, which live as long as the program.
constexpr std::string_view lf = "\n";
constexpr std::string_view crlf = "\r\n";

// Signed and wide enough for any line number of a header plus any shift.
using Wide = __int128;

struct FileLine {
    std::string content;
    std::string_view terminator;  // lf or crlf
};

// CR LF when the text holds more CR LF pairs than lone line feeds; LF otherwise.
std::string_view dominant(std::string_view text) {
    std::size_t pairs = 0;
    std::size_t lone = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++(i > 0 && text[i - 1] == '\r' ? pairs : lone);
    }
    return pairs > lone ? crlf : lf;
}

// A last line without a line feed gets the dominant terminator; the final-newline flag decides
// whether it is written.
std::vector<FileLine> split(std::string_view text, std::string_view terminator) {
    std::vector<FileLine> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(FileLine{std::string(text), terminator});
            break;
        }
        auto piece = text.substr(0, end);
        // Only a carriage return right before a line feed belongs to the terminator; at the end of
        // an unterminated last line it stays in the content.
        if (piece.ends_with('\r')) {
            piece.remove_suffix(1);
            lines.push_back(FileLine{std::string(piece), crlf});
        } else {
            lines.push_back(FileLine{std::string(piece), lf});
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool equal_at(int level, std::string_view a, std::string_view b) {
    switch (level) {
        case 0:
            return a == b;
        case 1:
            return core::text::trim_end(a) == core::text::trim_end(b);
        default:
            return core::text::trim(a) == core::text::trim(b);
    }
}

// The strictest level at which the old lines match the file at `at`; levels never mix.
std::optional<int> match_level(const std::vector<FileLine>& lines, std::size_t at,
                               const std::vector<std::string_view>& old) {
    // One level must fit the whole block: when the first line matches exactly and the second only
    // without its indentation, the result is 2. The caller keeps at + old.size() within the file.
    for (int level = 0; level <= 2; ++level) {
        bool all = true;
        for (std::size_t i = 0; i < old.size() && all; ++i) {
            all = equal_at(level, lines[at + i].content, old[i]);
        }
        if (all) return level;
    }
    return std::nullopt;
}

struct Match {
    std::size_t at;
    int level;
};

std::unexpected<io::Error> hunk_failure(std::size_t number, std::string_view text) {
    return std::unexpected(text::invalid_input(fmt::format("hunk {} {}", number, text)));
}

std::string not_found(const std::vector<std::string_view>& old, std::size_t floor) {
    std::string start;
    for (std::size_t i = 0; i < old.size() && i < 3; ++i)
        start += fmt::format("\n  {}", old[i]);
    return fmt::format(
        "does not match the file: its unchanged and removed lines were not found{}. They start "
        "with:{}\nRead the file again and copy them exactly.",
        floor != 0 ? " after the previous hunk, and hunks must be in the order of the file" : "",
        start);
}

std::size_t distance(std::size_t a, std::size_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

io::Result<std::string> apply(std::string_view text, const std::vector<Hunk>& hunks) {
    auto terminator = dominant(text);
    auto lines = split(text, terminator);
    // An empty text counts as ending in a line feed, so lines added to it are terminated unless a
    // hunk's flag says otherwise.
    bool final_newline = text.empty() || text.ends_with('\n');
    std::size_t floor = 0;  // where the next hunk may start
    Wide offset = 0;        // how far the hunks placed so far moved the header's lines

    for (std::size_t index = 0; index < hunks.size(); ++index) {
        const auto& hunk = hunks[index];
        std::size_t number = index + 1;
        auto old = hunk.old_lines();
        std::size_t n = old.size();

        Wide nominal = 0;
        std::size_t expected = 0;
        if (hunk.old_start) {
            Wide start = *hunk.old_start;
            nominal = n == 0 ? start : (start == 0 ? 0 : start - 1);
            // The sum may be negative or lie past the end; the clamp brings it between the floor
            // and the line count, so the cast fits and a pure insertion lands in the vector.
            expected = static_cast<std::size_t>(std::clamp<Wide>(
                nominal + offset, static_cast<Wide>(floor), static_cast<Wide>(lines.size())));
        }

        std::size_t chosen = 0;
        if (n == 0) {
            if (hunk.old_start) {
                chosen = expected;
            } else if (!lines.empty()) {
                return hunk_failure(number,
                                    "only adds lines, so it needs unchanged lines around them or "
                                    "the line numbers of its `@@` header to place them");
            }
        } else {
            // Every position is tried: the nearest match wins, not the first.
            std::vector<Match> matches;
            for (std::size_t at = floor; at + n <= lines.size(); ++at) {
                if (auto level = match_level(lines, at, old)) matches.push_back({at, *level});
            }
            if (matches.empty()) return hunk_failure(number, not_found(old, floor));
            if (hunk.old_start) {
                // Distance counts before strictness: a loose match 2 lines away beats an exact one
                // 5 away. At equal distances, such as 4 and 6 around 5, the stricter level wins,
                // then the earlier position.
                auto rank = [&](const Match& m) {
                    return std::tuple(distance(m.at, expected), m.level, m.at);
                };
                chosen = std::min_element(
                             matches.begin(), matches.end(),
                             [&](const Match& a, const Match& b) { return rank(a) < rank(b); })
                             ->at;
            } else {
                int lowest = std::min_element(
                                 matches.begin(), matches.end(),
                                 [](const Match& a, const Match& b) { return a.level < b.level; })
                                 ->level;
                // Without a line number the match must be unique, but only among those of the
                // strictest level found: one exact match beside two looser ones is taken, while
                // two exact ones are refused.
                std::vector<std::size_t> places;
                for (const auto& m : matches) {
                    if (m.level == lowest) places.push_back(m.at);
                }
                if (places.size() > 1) {
                    return hunk_failure(
                        number, fmt::format("matches {} places in the file; add the line numbers "
                                            "of its `@@` header or more unchanged lines around "
                                            "the change",
                                            places.size()));
                }
                chosen = places.front();
            }
        }

        // Unchanged lines keep the file's own text, so tolerated white space stays as it was.
        std::vector<FileLine> replacement;
        // This index walks the old lines in step with the hunk: unchanged and removed lines
        // advance it, added ones do not, so it ends at chosen + n.
        std::size_t at = chosen;
        for (const auto& line : hunk.lines) {
            switch (line.kind) {
                case Line::Kind::Unchanged:
                    replacement.push_back(lines[at++]);
                    break;
                case Line::Kind::Removed:
                    ++at;
                    break;
                case Line::Kind::Added:
                    replacement.push_back(FileLine{line.text, terminator});
                    break;
            }
        }
        auto first = lines.begin() + static_cast<std::ptrdiff_t>(chosen);
        lines.erase(first, first + static_cast<std::ptrdiff_t>(n));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(chosen),
                     std::make_move_iterator(replacement.begin()),
                     std::make_move_iterator(replacement.end()));

        if (hunk.old_start) offset = static_cast<Wide>(chosen) - nominal;
        offset += static_cast<Wide>(replacement.size()) - static_cast<Wide>(n);
        floor = chosen + replacement.size();
        // The new side's flag goes first, as it describes the result. The old side's flag alone
        // means that the patch adds the missing line feed.
        if (hunk.new_no_newline) {
            final_newline = false;
        } else if (hunk.old_no_newline) {
            final_newline = true;
        }
    }

    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += lines[i].content;
        if (i + 1 < lines.size() || final_newline) result += lines[i].terminator;
    }
    return result;
}

}  // namespace fs::patch::apply
