#include "bin/serve/http/target.hpp"

#include <algorithm>

#include "core/json/utf8.hpp"

namespace korvel::serve::http::target {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded (a "%" without two hexadecimal digits stays as it is), then ill-formed
// UTF-8 replaced.
std::string decode(std::string_view text, bool plus_is_space) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            bytes += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return core::json::utf8::lossy(bytes);
}

bool lower_equal(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// "." and ".." segments, escaped dots included, as URL parsers take them.
bool single_dot(std::string_view segment) {
    return segment == "." || lower_equal(segment, "%2e");
}
bool double_dot(std::string_view segment) {
    return segment == ".." || lower_equal(segment, ".%2e") || lower_equal(segment, "%2e.") ||
           lower_equal(segment, "%2e%2e");
}

// The path with its dot segments removed; it keeps a final "/" after one.
std::string resolve_dots(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 1;  // after the leading "/"
    for (;;) {
        auto end = path.find('/', start);
        bool last = end == std::string_view::npos;
        auto segment = path.substr(start, last ? std::string_view::npos : end - start);
        if (double_dot(segment)) {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (single_dot(segment)) {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        start = end + 1;
    }
    std::string resolved;
    for (auto segment : kept) {
        resolved += '/';
        resolved += segment;
    }
    return resolved.empty() ? "/" : resolved;
}

}  // namespace

std::optional<Target> parse(std::string_view text) {
    if (!text.starts_with('/')) return std::nullopt;
    if (std::ranges::any_of(text, [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        return std::nullopt;
    text = text.substr(0, text.find('#'));
    auto mark = text.find('?');
    std::string raw(text.substr(0, mark));
    std::ranges::replace(raw, '\\', '/');  // as browsers read the path of an http URL

    Target target;
    target.path = resolve_dots(raw);
    for (std::size_t start = 0; start < target.path.size();) {
        auto end = std::min(target.path.find('/', start), target.path.size());
        if (end > start)
            target.segments.push_back(
                decode(std::string_view(target.path).substr(start, end - start), false));
        start = end + 1;
    }
    if (mark != std::string_view::npos) {
        auto query = text.substr(mark + 1);
        for (std::size_t start = 0; start <= query.size();) {
            auto end = std::min(query.find('&', start), query.size());
            auto pair = query.substr(start, end - start);
            if (!pair.empty()) {
                auto equals = pair.find('=');
                target.query.emplace_back(
                    decode(pair.substr(0, equals), true),
                    equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1), true));
            }
            start = end + 1;
        }
    }
    return target;
}

}  // namespace korvel::serve::http::target
