#include "tui/src/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text.hpp"

namespace tui::text {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The wide characters, in code point order.
constexpr std::array<Range, 57> wide{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x4DBF},   {0x4E00, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x3FFFD},
}};

bool zero_width(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_wide(char32_t c) {
    auto it = std::upper_bound(wide.begin(), wide.end(), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != wide.begin() && c <= std::prev(it)->last;
}

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

Char decode(std::string_view text, std::size_t offset) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    std::size_t left = text.size() - offset;
    unsigned char b = byte(0);
    if (b < 0x80) return {b, 1};
    constexpr Char bad{0xFFFD, 1};
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !continuation(byte(1))) return bad;
        return {char32_t(b & 0x1Fu) << 6 | (byte(1) & 0x3Fu), 2};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !continuation(byte(1)) || !continuation(byte(2))) return bad;
        char32_t c = char32_t(b & 0x0Fu) << 12 | char32_t(byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return bad;
        return {c, 3};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !continuation(byte(1)) || !continuation(byte(2)) || !continuation(byte(3)))
            return bad;
        char32_t c = char32_t(b & 0x07u) << 18 | char32_t(byte(1) & 0x3Fu) << 12 |
                     char32_t(byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
        if (c < 0x10000 || c > 0x10FFFF) return bad;
        return {c, 4};
    }
    return bad;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

int char_width(char32_t c) {
    if (c < 0x300) return c < 0x20 || (c >= 0x7F && c <= 0x9F) ? 0 : 1;
    if (zero_width(c)) return 0;
    if (c < 0x1100) return 1;
    return is_wide(c) ? 2 : 1;
}

std::size_t width(std::string_view text) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {  // printable ASCII, the common case
            ++total;
            ++i;
            continue;
        }
        auto c = decode(text, i);
        total += char_width(c.code);
        i += c.length;
    }
    return total;
}

std::string_view truncate(std::string_view text, std::size_t max_width) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = decode(text, i);
        auto w = static_cast<std::size_t>(char_width(c.code));
        if (used + w > max_width) break;
        used += w;
        i += c.length;
    }
    return text.substr(0, i);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = decode(text, i);
        bool control = (c.code < 0x20 && c.code != '\n') || (c.code >= 0x7F && c.code <= 0x9F);
        if (control)
            out += ' ';
        else
            out.append(text, i, c.length);
        i += c.length;
    }
    return out;
}

std::string_view escape_sequence(std::string_view text) {
    if (text.size() < 2) return text;
    std::size_t i = 2;
    if (text[1] == '[') {
        while (i < text.size()) {
            auto b = static_cast<unsigned char>(text[i++]);
            if (b >= 0x40 && b <= 0x7E) break;
        }
        return text.substr(0, i);
    }
    if (text[1] == ']') {
        while (i < text.size()) {
            char b = text[i++];
            if (b == '\a') break;
            if (b == '\033') {
                if (i < text.size()) i += decode(text, i).length;
                break;
            }
        }
        return text.substr(0, i);
    }
    return text.substr(0, 1 + decode(text, 1).length);
}

namespace {

// Wraps from `from`, where a line or a wrapped piece begins, handing each segment to `emit`
// until it returns false. A piece's start is all that its wrap depends on: what follows it is
// wrapped the same from there, whatever came before.
template <class Emit>
void wrap_from(std::string_view text, std::size_t max_width, std::size_t from, Emit emit) {
    std::size_t line_start = from;
    for (;;) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::size_t start = line_start;
        std::size_t used = 0;
        // The last break opportunity: just after a whitespace character, and the width so far.
        bool opportunity = false;
        std::size_t opportunity_at = 0;
        std::size_t opportunity_width = 0;
        for (std::size_t p = line_start; p < line_end;) {
            auto c = decode(text, p);
            auto w = static_cast<std::size_t>(char_width(c.code));
            bool space = core::text::is_white_space(c.code);
            if (used > 0 && used + w > max_width) {
                if (space) {
                    if (!emit(Segment{start, p})) return;
                    start = p + c.length;
                    used = 0;
                    opportunity = false;
                    p += c.length;
                    continue;
                }
                if (opportunity) {
                    if (!emit(Segment{start, opportunity_at})) return;
                    start = opportunity_at;
                    used -= opportunity_width;
                    opportunity = false;
                    if (used + w > max_width) {
                        if (!emit(Segment{start, p})) return;
                        start = p;
                        used = 0;
                    }
                } else {
                    if (!emit(Segment{start, p})) return;
                    start = p;
                    used = 0;
                }
            }
            used += w;
            if (space) {
                opportunity = true;
                opportunity_at = p + c.length;
                opportunity_width = used;
            }
            p += c.length;
        }
        if (!emit(Segment{start, line_end})) return;
        if (line_end == text.size()) return;
        line_start = line_end + 1;
    }
}

}  // namespace

std::vector<Segment> wrap(std::string_view text, std::size_t max_width) {
    std::vector<Segment> segments;
    wrap_from(text, max_width, 0, [&](Segment segment) {
        segments.push_back(segment);
        return true;
    });
    return segments;
}

void rewrap(std::vector<Segment>& segments, std::string_view text, std::size_t max_width,
            std::size_t start, std::size_t removed, std::size_t inserted) {
    // A piece's end is decided at the latest by the first character of the piece two further
    // on, so the wrap is redone from two pieces before the one the change begins in. An empty
    // piece may come of what went before it (a wide character that fits no line), so it is no
    // place to start again from or to meet the old pieces at.
    auto first = std::upper_bound(segments.begin(), segments.end(), start,
                                  [](std::size_t at, const Segment& s) { return at < s.start; });
    std::size_t from = static_cast<std::size_t>(first - segments.begin());
    from = from > 3 ? from - 3 : 0;
    while (from > 0 && segments[from].start == segments[from].end)
        --from;
    auto delta = static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
    auto moved = [&](const Segment& s) { return static_cast<std::ptrdiff_t>(s.start) + delta; };
    // The old pieces that began after the change, where the new wrap may meet them again.
    auto after = std::lower_bound(segments.begin() + static_cast<std::ptrdiff_t>(from),
                                  segments.end(), start + removed,
                                  [](const Segment& s, std::size_t at) { return s.start < at; });
    std::vector<Segment> wrapped;
    bool met = false;
    wrap_from(text, max_width, segments[from].start, [&](Segment segment) {
        if (segment.start >= start + inserted && segment.end > segment.start) {
            auto at = static_cast<std::ptrdiff_t>(segment.start);
            // The last old piece that begins there.
            while (after != segments.end() &&
                   (moved(*after) < at || (moved(*after) == at && after + 1 != segments.end() &&
                                           (after + 1)->start == after->start)))
                ++after;
            met = after != segments.end() && moved(*after) == at;
            if (met) return false;  // from here on the pieces are the old ones, moved
        }
        wrapped.push_back(segment);
        return true;
    });
    if (!met) after = segments.end();
    for (auto it = after; it != segments.end(); ++it) {
        it->start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        it->end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(it->end) + delta);
    }
    auto kept = segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(from), after);
    segments.insert(kept, wrapped.begin(), wrapped.end());
}

}  // namespace tui::text
