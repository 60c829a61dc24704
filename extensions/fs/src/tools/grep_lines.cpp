/*
 * Finds the zero-based indices of the lines that match an expression and formats a page of them as
 * entries. `Expression::compile` prepares one regex for lines and, where the pattern allows it, a
 * second for scanning a whole text. `matching_lines` then picks one of three searches: across line
 * breaks, by scan, or line by line. Their ascending, duplicate-free indices are what `print`
 * relies on when it pages, adds context and looks lines up by binary search.
 */
#include "extensions/fs/src/tools/grep_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "extensions/fs/src/text.hpp"

namespace fs::tools::grep {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The position of the next line feed at or after `from`, or npos.
std::size_t next_line_feed(std::string_view text, std::size_t from) {
    // Callers pass `line_feed + 1`, which is the text's size after a final line feed; returning
    // here also keeps the subtraction below from wrapping.
    if (from >= text.size()) return npos;
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : npos;
}

// The end of the line's text that begins at `start` and ends before `line_feed` (npos: at the
// end of the text), a carriage return before a line feed left out.
std::size_t content_end(std::string_view text, std::size_t start, std::size_t line_feed) {
    if (line_feed == npos) return text.size();
    // `line_feed > start` keeps an empty first line from reading before the text. "ab\r\n" ends at
    // 2.
    return line_feed > start && text[line_feed - 1] == '\r' ? line_feed - 1 : line_feed;
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "é" is two bytes but
// counts as one.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

using Lines = std::expected<std::vector<std::size_t>, regex::Failure>;

Lines each_line(std::string_view text, const regex::Regex& expression) {
    std::vector<std::size_t> found;
    std::size_t index = 0;
    // A text that ends with a line feed has no empty line after it, in agreement with
    // `line_count`.
    for (std::size_t start = 0; start < text.size(); ++index) {
        auto line_feed = next_line_feed(text, start);
        auto line = text.substr(start, content_end(text, start, line_feed) - start);
        auto match = expression.find(line);
        if (!match) return std::unexpected(match.error());
        if (*match) found.push_back(index);
        if (line_feed == npos) break;
        start = line_feed + 1;
    }
    return found;
}

// Searches the whole text for candidates and settles each candidate's line: a match that lies
// inside a line without carriage returns is one that the line alone holds as well; any other
// is tested on its line alone.
Lines scanning(std::string_view text, const regex::Regex& scan,
               const regex::Regex& line_expression) {
    // One call of the scan can pass over many lines without a match. Once a line is settled the
    // scan resumes at the next one, so a line with several matches is listed once.
    std::vector<std::size_t> found;
    std::size_t index = 0;  // the line that begins at `start`
    std::size_t start = 0;
    while (start < text.size()) {
        auto match = scan.find(text, start);
        if (!match) return std::unexpected(match.error());
        if (!*match) break;
        // Move to the line that holds the match's start.
        for (auto line_feed = next_line_feed(text, start);
             line_feed != npos && line_feed < (*match)->start;
             line_feed = next_line_feed(text, start)) {
            start = line_feed + 1;
            ++index;
        }
        // `\B` on "a\n" first matches at offset 2, the end of the text, where no line begins.
        if (start >= text.size()) break;  // after the final line feed
        auto line_feed = next_line_feed(text, start);
        auto end = content_end(text, start, line_feed);
        auto line = text.substr(start, end - start);
        // `a\s+b` on "a \nb" matches 0 to 4, past the line's end at 2; "a " is then tested alone,
        // fails, and is not listed.
        bool holds = (*match)->end <= end && line.find('\r') == npos;
        if (!holds) {
            auto alone = line_expression.find(line);
            if (!alone) return std::unexpected(alone.error());
            holds = alone->has_value();
        }
        if (holds) found.push_back(index);
        if (line_feed == npos) break;
        start = line_feed + 1;
        ++index;
    }
    return found;
}

Lines spanning(std::string_view text, const regex::Regex& expression) {
    std::vector<std::size_t> starts{0};
    for (auto line_feed = next_line_feed(text, 0); line_feed != npos;
         line_feed = next_line_feed(text, line_feed + 1)) {
        starts.push_back(line_feed + 1);
    }
    const std::size_t count = line_count(text);
    auto line_of = [&](std::size_t offset) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                        starts.begin()) -
               1;
    };
    std::vector<std::size_t> found;
    std::size_t from = 0;
    // After an empty match the same position is tried again for a non-empty one. Without this,
    // `from` would stay where it is and the loop would not end.
    bool after_empty = false;
    while (from <= text.size()) {
        auto mode =
            after_empty ? regex::Regex::Mode::NonEmptyAnchored : regex::Regex::Mode::Leftmost;
        auto match = expression.find(text, from, mode);
        if (!match) return std::unexpected(match.error());
        if (!*match) {
            if (!after_empty || from >= text.size()) break;
            // Step over one character, or over a whole CRLF line break.
            if (text.compare(from, 2, "\r\n") == 0) {
                from += 2;
            } else {
                // Skips continuation bytes so that the next search begins at a character, not
                // inside one.
                do {
                    ++from;
                } while (from < text.size() &&
                         (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80);
            }
            after_empty = false;
            continue;
        }
        auto [s, e] = **match;
        auto first = line_of(s);
        auto last = line_of(e > s ? e - 1 : s);
        // Matches can share a line; starting after the last index listed keeps the result
        // ascending and free of duplicates.
        auto next = found.empty() ? 0 : found.back() + 1;
        for (auto i = std::max(first, next); i <= last && i < count; ++i)
            found.push_back(i);
        from = e;
        after_empty = s == e;
    }
    return found;
}

}  // namespace

io::Result<Expression> Expression::compile(std::string_view source, regex::Options options,
                                           bool literal) {
    auto line = TRY(regex::Regex::compile(source, options));
    std::optional<regex::Regex> scan;
    if (!options.multiline && (literal || scans_like_lines(source))) {
        regex::Options whole = options;
        // Lets `^` and `$` match at every line inside the whole text, as they do on a line
        // searched alone.
        whole.line_anchors = true;
        scan = TRY(regex::Regex::compile(source, whole));
    }
    return Expression(std::move(line), std::move(scan), options.multiline);
}

// Errs towards false, which only costs speed: `matching_lines` then searches line by line.
// Character classes are not tracked, so `[*+]` is turned down too.
bool scans_like_lines(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '\\') {
            // `strchr` also finds the terminating zero, so a pattern ending in a backslash needs
            // the second test.
            if (std::strchr("AzZGKQ", next) && next != '\0') return false;
            // Skips the escaped character, so that `\(?=` is not taken for a lookahead.
            ++i;
        } else if (c == '(' && next == '*') {
            return false;
        } else if (c == '(' && next == '?') {
            char kind = i + 2 < pattern.size() ? pattern[i + 2] : '\0';
            char after = i + 3 < pattern.size() ? pattern[i + 3] : '\0';
            if (kind == '=' || kind == '!' || kind == '>' || kind == '(' ||
                (kind == '<' && (after == '=' || after == '!'))) {
                return false;
            }
            // Options that switch multi-line anchors off again: "(?-m)", "(?^)".
            auto options = pattern.substr(i + 2);
            // "(?i-m:x)" leaves "i-m", with `m` after the minus; "(?m-i)" passes.
            options = options.substr(0, options.find_first_of(":)"));
            if (options.find('^') != std::string_view::npos ||
                (options.find('-') != std::string_view::npos &&
                 options.find('m', options.find('-')) != std::string_view::npos)) {
                return false;
            }
        } else if ((c == '*' || c == '+' || c == '?' || c == '}') && next == '+') {
            // Possessive quantifiers give nothing back: on "a \nb", `a\s++$` swallows the line
            // feed and fails, though the line "a " matches alone.
            return false;
        }
    }
    return true;
}

std::size_t line_count(std::string_view text) {
    // Eight bytes at a time: a line feed is a byte that is zero after the exclusive or.
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t feeds8 = 0x0A0A0A0A0A0A0A0AULL;
    std::size_t feeds = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        std::uint64_t x = word ^ feeds8;
        // Leaves 0x80 in each zero byte of `x` and 0 elsewhere. The addition cannot carry into the
        // next byte, as 0x7F + 0x7F is 0xFE.
        std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
        // one per line feed in each byte, summed into the top byte
        feeds += static_cast<std::size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; i < text.size(); ++i)
        feeds += text[i] == '\n';
    // An unterminated last line counts: "a\nb" and "a\nb\n" both have two lines. Pieces that end
    // with a line feed can therefore be counted separately and added up.
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::expected<std::vector<std::size_t>, regex::Failure> matching_lines(
    std::string_view text, const Expression& expression) {
    if (expression.multiline()) return spanning(text, expression.line());
    if (const auto* scan = expression.scan()) return scanning(text, *scan, expression.line());
    return each_line(text, expression.line());
}

std::expected<void, regex::Failure> print(std::string_view display,
                                          std::span<const std::string_view> lines,
                                          std::span<const std::size_t> matching, std::size_t skip,
                                          std::size_t take, const Expression& expression,
                                          std::size_t context, std::vector<std::string>& entries) {
    return print(
        display, lines.size(), [&](std::size_t i) { return lines[i]; }, matching, skip, take,
        expression, context, entries);
}

std::expected<void, regex::Failure> print(
    std::string_view display, std::size_t count,
    const std::function<std::string_view(std::size_t)>& line_at,
    std::span<const std::size_t> matching, std::size_t skip, std::size_t take,
    const Expression& expression, std::size_t context, std::vector<std::string>& entries) {
    const std::size_t n = matching.size();
    const std::size_t low = skip > 0 ? matching[skip - 1] + 1 : 0;
    const std::size_t high = take < n ? matching[take] : count;
    auto window = matching.subspan(skip, take - skip);
    std::size_t previous_end = 0;
    for (std::size_t k = 0; k < window.size(); ++k) {
        std::size_t o = window[k];
        std::size_t from = o >= context ? o - context : 0;
        std::size_t to = std::min(high, o + context + 1);
        std::size_t start;
        if (k == 0 || from > previous_end) {
            // `entries` may already hold another file's lines, so the separator also divides
            // files.
            if (context > 0 && !entries.empty()) entries.emplace_back("--");
            start = std::max(from, low);
        } else {
            // Windows that overlap or touch are joined: matches 3 and 5 with `context` 2 print 1
            // to 5, then 6 and 7.
            start = previous_end;
        }
        for (std::size_t i = start; i < to && i < count; ++i) {
            auto line = line_at(i);
            // Tests against the whole page, since a later match can be printed within an earlier
            // one's context.
            if (std::binary_search(window.begin(), window.end(), i)) {
                auto match = expression.line().find(line);
                if (!match) return std::unexpected(match.error());
                // A multi-line match may not be found in its line alone; the focus is then the
                // line's beginning.
                std::size_t focus = *match ? characters(line.substr(0, (*match)->start)) : 0;
                entries.push_back(
                    fmt::format("{}:{}:{}", display, i + 1, text::shorten(line, focus)));
            } else {
                entries.push_back(fmt::format("{}-{}-{}", display, i + 1, text::shorten(line, 0)));
            }
        }
        previous_end = to;
    }
    return {};
}

}  // namespace fs::tools::grep
