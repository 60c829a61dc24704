#include "tui/src/terminal/clip.hpp"

#include <algorithm>

#include "tui/src/text.hpp"

namespace tui::terminal::clip {

namespace {

constexpr std::string_view link_end = "\033]8;;\033\\";

bool is_sgr(std::string_view sequence) {
    return sequence.size() > 2 && sequence[1] == '[' && sequence.back() == 'm';
}

// Whether an OSC 8 sequence opens a link (it has a target) rather than closing one.
bool opens_link(std::string_view sequence) {
    auto rest = sequence.substr(4);  // after "\033]8;"
    auto semicolon = rest.find(';');
    std::string_view target = semicolon == std::string_view::npos ? "" : rest.substr(semicolon + 1);
    while (!target.empty() && (target.back() == '\a' || target.back() == '\\'))
        target.remove_suffix(1);
    while (!target.empty() && target.back() == '\033')
        target.remove_suffix(1);
    return !target.empty();
}

bool plain_ascii(char b) {
    return b >= 0x20 && b < 0x7F;
}

// The length of the run of printable ASCII (one column each) that starts at `i`.
std::size_t ascii_run(std::string_view row, std::size_t i) {
    std::size_t j = i;
    while (j < row.size() && plain_ascii(row[j]))
        ++j;
    return j - i;
}

}  // namespace

Clipped clip(std::string_view row, std::size_t max_width) {
    Clipped out;
    out.text.reserve(row.size());
    bool full = false;
    for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\033') {
            auto sequence = text::escape_sequence(row.substr(i));
            out.text += sequence;
            i += sequence.size();
            continue;
        }
        auto c = text::decode(row, i);
        auto w = static_cast<std::size_t>(text::char_width(c.code));
        if (!full && out.width + w <= max_width) {
            out.text.append(row, i, c.length);
            out.width += w;
        } else {
            full = true;
        }
        i += c.length;
    }
    return out;
}

std::vector<Clipped> wrap(std::string_view row, std::size_t max_width) {
    std::size_t limit = std::max<std::size_t>(max_width, 1);
    std::vector<Clipped> rows;
    Clipped current;
    std::string style;
    std::string link;
    auto finish = [&] {
        if (!link.empty()) current.text += link_end;
        std::size_t previous = current.text.size();
        rows.push_back(std::move(current));
        current = Clipped{};
        current.text.reserve(previous + link_end.size());
        current.text += style;
        current.text += link;
    };
    for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\033') {
            auto sequence = text::escape_sequence(row.substr(i));
            current.text += sequence;
            i += sequence.size();
            if (is_sgr(sequence)) {
                if (sequence == "\033[m" || sequence == "\033[0m")
                    style.clear();
                else
                    style += sequence;
            } else if (sequence.size() > 3 && sequence.starts_with("\033]8;")) {
                if (opens_link(sequence))
                    link = sequence;
                else
                    link.clear();
            }
            continue;
        }
        if (std::size_t run = ascii_run(row, i)) {
            while (run > 0) {
                if (current.width >= limit) finish();
                std::size_t n = std::min(run, limit - current.width);
                current.text.append(row, i, n);
                current.width += n;
                i += n;
                run -= n;
            }
            continue;
        }
        auto c = text::decode(row, i);
        auto w = static_cast<std::size_t>(text::char_width(c.code));
        if (current.width > 0 && current.width + w > limit) {
            finish();
        }
        current.text.append(row, i, c.length);
        current.width += w;
        i += c.length;
    }
    rows.push_back(std::move(current));
    return rows;
}

}  // namespace tui::terminal::clip
