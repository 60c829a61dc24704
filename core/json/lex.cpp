#include "core/json/lex.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/json/utf8.hpp"

namespace core::json::lex {

namespace {

// The messages, worded as serde_json words them.
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view hex_escape_end = "unexpected end of hex escape";

constexpr Outcome well_formed{};

Outcome fault(std::string_view message) {
    return {message, false};
}

Outcome fault_at_next(std::string_view message) {
    return {message, true};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Outcome hex4(std::string_view s, std::size_t& i, std::uint32_t& value) {
    if (i + 4 > s.size()) {
        i = s.size();
        return fault(eof_string);
    }
    for (int k = 0; k < 4; ++k) {
        int digit = hex_value(s[i++]);
        if (digit < 0) return fault(invalid_escape);
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return well_formed;
}

Outcome escape(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size()) return fault(eof_string);
    switch (s[i++]) {
        case '"':
            out += '"';
            return well_formed;
        case '\\':
            out += '\\';
            return well_formed;
        case '/':
            out += '/';
            return well_formed;
        case 'b':
            out += '\b';
            return well_formed;
        case 'f':
            out += '\f';
            return well_formed;
        case 'n':
            out += '\n';
            return well_formed;
        case 'r':
            out += '\r';
            return well_formed;
        case 't':
            out += '\t';
            return well_formed;
        case 'u':
            break;
        default:
            return fault(invalid_escape);
    }
    std::uint32_t first = 0;
    if (auto hex = hex4(s, i, first); !hex.ok()) return hex;
    if (first >= 0xDC00 && first <= 0xDFFF) return fault(lone_surrogate);
    char32_t cp = first;
    if (first >= 0xD800 && first <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (i >= s.size()) return fault(eof_string);
            if (s[i++] != expected) return fault(hex_escape_end);
        }
        std::uint32_t second = 0;
        if (auto hex = hex4(s, i, second); !hex.ok()) return hex;
        if (second < 0xDC00 || second > 0xDFFF) return fault(lone_surrogate);
        cp = (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
    }
    append_utf8(out, cp);
    return well_formed;
}

// The literal of a non-negative JSON number as the nearest double (infinity when too large).
double to_double(std::string_view literal) {
    double value = 0;
    auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (result.ec != std::errc::result_out_of_range) return value;
    // Too large or too small: tell them apart by the decimal exponent.
    auto e = literal.find_first_of("eE");
    std::string_view mantissa = literal.substr(0, e);
    auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0.0;
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = literal.substr(e + 1);
        bool negative = digits[0] == '-';
        if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
        for (char d : digits) {
            exponent = exponent * 10 + (d - '0');
            if (exponent > 1'000'000'000) break;
        }
        if (negative) exponent = -exponent;
    }
    auto point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    // The value is 0.ddd × 10^(magnitude + exponent).
    long long magnitude = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
    return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

Outcome string(std::string_view s, std::size_t& i, std::string& out) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // A byte of `v` is zero (or, for `below`, less than n): the classic word-at-a-time tests.
    constexpr auto zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    constexpr auto below = [](std::uint64_t v, std::uint64_t n) {
        return (v - ones * n) & ~v & highs;
    };
    std::size_t start = i;
    std::size_t first = out.size();
    std::uint64_t bytes = 0;  // every raw byte or-ed: only text past ASCII needs checking
    for (;;) {
        // Eight plain bytes at a time, then byte by byte up to the byte that ends the run.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (below(word, 0x20) | zero(word ^ (ones * '"')) | zero(word ^ (ones * '\\'))) break;
            bytes |= word;
            i += 8;
        }
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c == '"' || c == '\\') break;
            bytes |= c;
            ++i;
        }
        if (i >= s.size()) return fault(eof_string);
        char c = s[i];
        out.append(s.substr(start, i - start));
        ++i;
        if (c == '"') {
            if ((bytes & highs) && !utf8::valid(std::string_view(out).substr(first)))
                return fault(invalid_code_point);
            return well_formed;
        }
        if (c != '\\') return fault(control_character);
        if (auto escaped = escape(s, i, out); !escaped.ok()) return escaped;
        start = i;
    }
}

Outcome number(std::string_view s, std::size_t& i, bool positive, Number& out) {
    auto at_end = [&] { return i >= s.size(); };
    std::size_t digits_start = i;
    if (at_end()) return fault(eof_value);
    char c = s[i++];
    std::uint64_t significand = 0;
    bool fits = true;
    if (c == '0') {
        if (!at_end() && is_digit(s[i])) return fault_at_next(invalid_number);
    } else if (is_digit(c)) {
        significand = static_cast<std::uint64_t>(c - '0');
        while (!at_end() && is_digit(s[i])) {
            auto digit = static_cast<std::uint64_t>(s[i++] - '0');
            if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                fits = false;
            if (fits) significand = significand * 10 + digit;
        }
    } else {
        return fault(invalid_number);
    }

    bool integer = true;
    if (!at_end() && s[i] == '.') {
        integer = false;
        ++i;
        if (at_end()) return fault_at_next(eof_value);
        if (!is_digit(s[i])) return fault_at_next(invalid_number);
        while (!at_end() && is_digit(s[i]))
            ++i;
    }
    if (!at_end() && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        bool zero = s.substr(digits_start, i - digits_start).find_first_of("123456789") ==
                    std::string_view::npos;
        ++i;
        bool positive_exponent = true;
        if (!at_end() && (s[i] == '+' || s[i] == '-')) positive_exponent = s[i++] == '+';
        if (at_end()) return fault(eof_value);
        if (!is_digit(s[i++])) return fault(invalid_number);
        std::int32_t exponent = s[i - 1] - '0';
        while (!at_end() && is_digit(s[i])) {
            int digit = s[i++] - '0';
            if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                // An exponent beyond 32 bits gives zero, unless it makes a value huge.
                if (!zero && positive_exponent) return fault(number_out_of_range);
                while (!at_end() && is_digit(s[i]))
                    ++i;
                out.kind = Node::Kind::Float;
                out.float_value = positive ? 0.0 : -0.0;
                return well_formed;
            }
            exponent = exponent * 10 + digit;
        }
    }

    if (integer && fits && positive) {
        out.kind = Node::Kind::Unsigned;
        out.unsigned_value = significand;
        return well_formed;
    }
    if (integer && fits && significand <= std::uint64_t{1} << 63) {
        out.kind = Node::Kind::Signed;
        out.signed_value = static_cast<std::int64_t>(0 - significand);
        return well_formed;
    }
    out.kind = Node::Kind::Float;
    out.float_value = to_double(s.substr(digits_start, i - digits_start));
    if (std::isinf(out.float_value)) return fault(number_out_of_range);
    if (!positive) out.float_value = -out.float_value;
    return well_formed;
}

}  // namespace core::json::lex
