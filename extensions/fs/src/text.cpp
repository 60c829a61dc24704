#include "extensions/fs/src/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace fs::text {

namespace {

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

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is invalid; then
// `invalid` is the length of the maximal invalid part to replace.
std::size_t sequence(std::string_view bytes, std::size_t& invalid) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    invalid = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return 0;
        unsigned char next = byte(i);
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xBF;
        invalid = i + 1;
    }
    return length;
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

std::string shorten(std::string_view line, std::size_t focus) {
    if (line.size() <= max_line_chars) return std::string(line);
    // Byte offsets of every character start (the input is UTF-8), and of the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    std::size_t n = starts.size();
    if (n <= max_line_chars) return std::string(line);
    starts.push_back(line.size());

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
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // Runs of ASCII, the bulk of most text, are passed over eight bytes at a time.
        std::uint64_t word;
        while (bytes.size() >= sizeof word) {
            std::memcpy(&word, bytes.data(), sizeof word);
            if (word & 0x8080808080808080u) break;
            bytes.remove_prefix(sizeof word);
        }
        if (bytes.empty()) break;
        std::size_t invalid;
        std::size_t length = sequence(bytes, invalid);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid;
        std::size_t length = sequence(bytes, invalid);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            bytes.remove_prefix(invalid);
        } else {
            result += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
    return result;
}

}  // namespace fs::text
