/*
 * Builds input errors and quoted lists for messages, cuts long lines down to a window and splits
 * text into lines. The functions share no state. `split_lines` returns views into its argument, so
 * that text must outlive them.
 */
#include "extensions/fs/src/text.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace fs::text {

namespace {

// With "or", two items give "`a` or `b`" and three give "`a`, `b`, or `c`"; no items give an empty
// string.
template <class Item>
std::string listed_items(std::span<const Item> items, std::string_view conjunction) {
    auto quoted = [](std::string_view item) { return fmt::format("`{}`", item); };
    if (items.empty()) return {};
    if (items.size() == 1) return quoted(items[0]);
    if (items.size() == 2) {
        return fmt::format("{} {} {}", quoted(items[0]), conjunction, quoted(items[1]));
    }
    std::string head;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (i > 0) head += ", ";
        head += quoted(items[i]);
    }
    return fmt::format("{}, {} {}", head, conjunction, quoted(items.back()));
}

}  // namespace

io::Error invalid_input(std::string message) {
    return io::Error(io::Kind::InvalidInput, std::move(message));
}

std::string listed(std::span<const std::string_view> items, std::string_view conjunction) {
    return listed_items(items, conjunction);
}

std::string listed(std::span<const std::string> items, std::string_view conjunction) {
    return listed_items(items, conjunction);
}

// `focus` counts characters, not bytes. The omission notes come on top of `max_line_chars`.
std::string shorten(std::string_view line, std::size_t focus) {
    if (line.size() <= max_line_chars) return std::string(line);
    // Byte offsets of every character start (the input is UTF-8), and of the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    std::size_t n = starts.size();
    if (n <= max_line_chars) return std::string(line);
    // The extra entry gives a window that reaches the last character an end offset to read.
    starts.push_back(line.size());

    // Keeps 500 characters before a distant focus: 2000 skips 1500, while 1499 skips none. Near
    // the line's end the minimum lowers the skip, so the window is always full.
    std::size_t skip = focus >= 1500 ? std::min(n - max_line_chars, focus - 500) : 0;
    std::string result;
    if (skip > 0) result = fmt::format("[{} characters omitted] …", skip);
    result += line.substr(starts[skip], starts[skip + max_line_chars] - starts[skip]);
    if (skip + max_line_chars < n) {
        result += fmt::format("… [{} characters omitted]", n - skip - max_line_chars);
    }
    return result;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Only a CR before a LF is dropped: "a\r\nb\r" gives "a" and "b\r". A final LF adds no
        // empty line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace fs::text
