/*
 * Explains a failed edit by looking for the block of file lines that comes closest to the wanted
 * text. A first pass slides over the file and compares lines stripped of whitespace; only if it
 * finds nothing does a second pass score each window by the character pairs its lines share. The
 * best window is quoted if it scores well enough, otherwise a plain message is returned. Lines are
 * held as views into the caller's texts, which must therefore outlive the call.
 */
#include "extensions/fs/src/closest.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::closest {

namespace {

// Limits the file's line count times the wanted line count, which bounds the line pairs scored:
// 20,000 lines against 100 still run, against 101 they do not.
constexpr std::size_t max_comparisons = 2'000'000;
// Compared with the mean score of a block's lines; a mean of exactly this value is still accepted.
constexpr double threshold = 0.6;
constexpr std::size_t excerpt_lines = 20;
constexpr std::size_t excerpt_chars = 200;

// The character at the start of a non-empty UTF-8 text and its length in bytes; the texts come
// from files that were checked to be UTF-8, so a stray byte is simply taken as one character.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// The text must not be empty, as its first byte is read unchecked.
Decoded decode(std::string_view text) {
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A sequence cut off by the end of the text is shortened, so that the loop below stays within
    // it.
    length = std::min(length, text.size());
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is U+00E9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return {value, length};
}

// Calls `visit(char32_t, offset)` for each character of the text.
template <class Visit>
void each(std::string_view text, Visit&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = decode(text.substr(i));
        visit(c, i);
        i += length;
    }
}

std::string place(std::size_t position, std::size_t count) {
    if (count == 1) return fmt::format("line {}", position + 1);
    return fmt::format("lines {}–{}", position + 1, position + count);
}

std::string plain(std::string_view display) {
    return fmt::format(
        "oldString was not found in `{}`; read the file again and copy the text exactly, "
        "including its indentation and line breaks",
        display);
}

// Copies views, not text; position + count must not exceed the number of lines.
std::vector<std::string_view> block(const std::vector<std::string_view>& lines,
                                    std::size_t position, std::size_t count) {
    return {lines.begin() + static_cast<std::ptrdiff_t>(position),
            lines.begin() + static_cast<std::ptrdiff_t>(position + count)};
}

}  // namespace

std::string compact(std::string_view line) {
    std::string result;
    result.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        auto byte = static_cast<unsigned char>(line[i]);
        // ASCII bytes skip the decoding; the longer sequences need it, because blanks such as
        // U+00A0 lie outside ASCII.
        if (byte < 0x80) {
            // ASCII White_Space: tab to carriage return, and the blank.
            if (byte != ' ' && (byte < '\t' || byte > '\r')) result += line[i];
            ++i;
            continue;
        }
        auto [c, length] = decode(line.substr(i));
        if (!core::text::is_white_space(c)) result += line.substr(i, length);
        i += length;
    }
    return result;
}

std::vector<std::uint64_t> bigrams(std::string_view line) {
    // The words joined by single blanks.
    std::vector<char32_t> normal;
    bool gap = false;
    normal.reserve(line.size());
    each(line, [&](char32_t c, std::size_t) {
        if (core::text::is_white_space(c)) {
            // A blank is only noted here and written once another character follows, so leading
            // and trailing whitespace leave no trace and a run of it counts as one blank.
            gap = !normal.empty();
            return;
        }
        if (gap) normal.push_back(U' ');
        gap = false;
        normal.push_back(c);
    });
    auto pair = [](char32_t first, char32_t second) {
        return (std::uint64_t{first} << 32) | second;
    };
    std::vector<std::uint64_t> pairs;
    pairs.reserve(normal.size());
    // Without this pair, a line of one character would have an empty list and look the same as a
    // blank line.
    if (normal.size() == 1) pairs.push_back(pair(normal[0], normal[0]));
    for (std::size_t i = 0; i + 1 < normal.size(); ++i)
        pairs.push_back(pair(normal[i], normal[i + 1]));
    // The merge in similarity relies on this order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

double similarity(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    if (a.empty() && b.empty()) return 1;
    if (a.empty() || b.empty()) return 0;
    std::size_t shared = 0;
    // Walks both sorted lists in step, and a repeated pair counts as often as it occurs in both.
    // "abc" and "abd" share one of two pairs each, so the score is 2 * 1 / 4 = 0.5.
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++shared;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
}

std::string excerpt(const std::vector<std::string_view>& lines) {
    std::string result;
    auto shown = std::min(lines.size(), excerpt_lines);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) result += '\n';
        std::size_t count = 0;
        std::size_t cut = std::string_view::npos;
        each(lines[i], [&](char32_t, std::size_t offset) {
            // True at the 201st character, so a line of exactly 200 stays whole, and the cut falls
            // between characters rather than inside one.
            if (count++ == excerpt_chars) cut = offset;
        });
        result += lines[i].substr(0, cut);
        if (cut != std::string_view::npos) result += "…";
    }
    if (lines.size() > excerpt_lines) {
        result += fmt::format("\n… {}", extension_common::view::count(lines.size() - excerpt_lines,
                                                                      "more line", "more lines"));
    }
    return result;
}

std::string not_found(std::string_view text, std::string_view old, std::string_view display) {
    auto file = text::split_lines(text);
    auto wanted = text::split_lines(old);
    auto first = std::find_if_not(wanted.begin(), wanted.end(), core::text::is_blank);
    // base() of the reverse iterator points just past the last line that is not blank, which makes
    // it the end of the range.
    auto last = std::find_if_not(wanted.rbegin(), wanted.rend(), core::text::is_blank).base();
    // Holds when the wanted text is empty or blank throughout: first is then the end and last the
    // beginning.
    if (first >= last) return plain(display);
    std::vector<std::string_view> old_lines(first, last);
    std::size_t n = old_lines.size();
    std::size_t lines = file.size();

    if (n <= lines) {
        std::vector<std::string> file_compact;
        file_compact.reserve(lines);
        for (auto line : file)
            file_compact.push_back(compact(line));
        std::vector<std::string> old_compact;
        for (auto line : old_lines)
            old_compact.push_back(compact(line));
        std::size_t matches = 0;
        std::size_t found = 0;
        // Written as a sum because the unsigned lines - n would wrap if n were larger.
        for (std::size_t p = 0; p + n <= lines; ++p) {
            // Lines are compared one to one, so text that is broken into lines differently does
            // not match here.
            if (std::equal(old_compact.begin(), old_compact.end(), file_compact.begin() + p)) {
                // The first place is quoted; later ones, overlapping ones included, are only
                // counted.
                if (matches++ == 0) found = p;
            }
        }
        if (matches > 0) {
            auto more = matches == 1
                            ? std::string()
                            : fmt::format(" (and {} more)", extension_common::view::count(
                                                                matches - 1, "place", "places"));
            return fmt::format(
                "oldString was not found in `{}`, but {}{} match it except for whitespace or "
                "indentation:\n{}\nCopy the text exactly as it is in the file.",
                display, place(found, n), more, excerpt(block(file, found, n)));
        }
    }

    if (lines < n || lines * n > max_comparisons) return plain(display);
    // Pairs are built once per line, since a line can take part in up to n windows.
    std::vector<std::vector<std::uint64_t>> file_pairs;
    file_pairs.reserve(lines);
    for (auto line : file)
        file_pairs.push_back(bigrams(line));
    std::vector<std::vector<std::uint64_t>> old_pairs;
    for (auto line : old_lines)
        old_pairs.push_back(bigrams(line));
    // Lies below every possible score, so the first window is taken whatever it scores.
    double best = -1;
    std::size_t best_at = 0;
    for (std::size_t p = 0; p + n <= lines; ++p) {
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k)
            sum += similarity(file_pairs[p + k], old_pairs[k]);
        // The mean keeps the threshold independent of the block's length: two lines scoring 1 and
        // 0.5 give 0.75 and pass, 1 and 0 give 0.5 and fail.
        double score = sum / static_cast<double>(n);
        // The strict comparison keeps the earliest of equally good windows.
        if (score > best) {
            best = score;
            best_at = p;
        }
    }
    if (best < threshold) return plain(display);
    return fmt::format(
        "oldString was not found in `{}`; the most similar text is at {}:\n{}\nCompare it with "
        "oldString and copy the text exactly as it is in the file.",
        display, place(best_at, n), excerpt(block(file, best_at, n)));
}

}  // namespace fs::closest
