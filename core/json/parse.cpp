#include "core/json/parse.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/json/utf8.hpp"

namespace core::json {

namespace {

// The syntax messages, worded as serde_json words them.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_not_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view hex_escape_end = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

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

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    Parsed run() {
        Parsed parsed;
        if (!value(parsed.root)) {
            parsed.syntax = std::move(fault_);
        } else if (skip_blanks()) {
            parsed.trailing = Fault{std::string(trailing_characters), peek_position(), {}};
        }
        return parsed;
    }

  private:
    // Blanks are the only place where a line feed is consumed without a fault, so the line is
    // tracked there and positions elsewhere are plain offsets from the line's start.
    Position here() const { return {line_, i_ - line_start_}; }

    Position position_of(std::size_t index) const {
        Position p{line_, 0};
        std::size_t start = line_start_;
        for (std::size_t k = line_start_; k < index; ++k) {
            if (s_[k] == '\n') {
                ++p.line;
                start = k + 1;
            }
        }
        p.column = index - start;
        return p;
    }
    // The place after the last byte consumed, and the place of the next byte (serde_json's
    // `position` and `peek_position`).
    Position position() const { return position_of(i_); }
    Position peek_position() const { return position_of(std::min(s_.size(), i_ + 1)); }

    bool fail(std::string_view message, Position where) {
        fault_ = Fault{std::string(message), where, {}};
        return false;
    }

    bool at_end() const { return i_ >= s_.size(); }

    // Skips blanks; false at the end of the text.
    bool skip_blanks() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                ++line_;
                line_start_ = i_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return true;
            }
            ++i_;
        }
        return false;
    }

    bool value(Node& node) {
        bool has = skip_blanks();
        node.start = here();
        if (!has) {
            node.kind = Node::Kind::Broken;
            return fail(eof_value, peek_position());
        }
        bool ok = true;
        switch (s_[i_]) {
            case 'n':
                ++i_;
                ok = ident("ull");
                node.kind = Node::Kind::Null;
                break;
            case 't':
                ++i_;
                ok = ident("rue");
                node.kind = Node::Kind::Bool;
                node.boolean = true;
                break;
            case 'f':
                ++i_;
                ok = ident("alse");
                node.kind = Node::Kind::Bool;
                break;
            case '-':
                ++i_;
                ok = number(node, false);
                break;
            case '"':
                ++i_;
                ok = string(node.text);
                node.kind = Node::Kind::String;
                break;
            case '[':
            case '{': {
                if (--remaining_depth_ == 0) {
                    node.kind = Node::Kind::Broken;
                    return fail(recursion_limit, peek_position());
                }
                bool array = s_[i_] == '[';
                ++i_;
                ok = array ? items(node) : members(node);
                ++remaining_depth_;
                if (!ok) {
                    node.complete = false;
                    return false;
                }
                break;
            }
            default:
                if (is_digit(s_[i_])) {
                    ok = number(node, true);
                    break;
                }
                node.kind = Node::Kind::Broken;
                return fail(expected_value, peek_position());
        }
        if (!ok) {
            node.kind = Node::Kind::Broken;
            return false;
        }
        node.end = here();
        return true;
    }

    bool ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) return fail(eof_value, position());
            if (s_[i_++] != expected) return fail(expected_ident, position());
        }
        return true;
    }

    bool items(Node& node) {
        node.kind = Node::Kind::Array;
        bool first = true;
        for (;;) {
            bool has = skip_blanks();
            if (has && s_[i_] == ']') break;
            if (has && s_[i_] == ',' && !first) {
                ++i_;
                has = skip_blanks();
            } else if (has) {
                if (!first) return fail(expected_list_comma, peek_position());
                first = false;
            } else {
                return fail(eof_list, peek_position());
            }
            if (!has) return fail(eof_value, peek_position());
            if (s_[i_] == ']') return fail(trailing_comma, peek_position());
            node.items.emplace_back();
            if (!value(node.items.back())) return false;
        }
        ++i_;
        return true;
    }

    bool members(Node& node) {
        node.kind = Node::Kind::Object;
        // Room for a typical record at once: growing one member at a time moves whole trees. Five
        // members stay within the allocator's per-thread cache of small blocks (8 did not).
        node.members.reserve(5);
        bool first = true;
        for (;;) {
            bool has = skip_blanks();
            if (has && s_[i_] == '}') break;
            if (has && s_[i_] == ',' && !first) {
                ++i_;
                has = skip_blanks();
            } else if (has) {
                if (!first) return fail(expected_object_comma, peek_position());
                first = false;
            } else {
                return fail(eof_object, peek_position());
            }
            if (!has) return fail(eof_value, peek_position());
            if (s_[i_] == '}') return fail(trailing_comma, peek_position());
            if (s_[i_] != '"') return fail(key_not_string, peek_position());
            ++i_;
            std::string key;
            if (!string(key)) return false;
            // A member whose colon or value fails stays, with a broken value: a reader looks
            // at the key before it reaches the value.
            Member& member = node.members.emplace_back();
            member.key = std::move(key);
            has = skip_blanks();
            member.key_end = here();
            member.value.start = here();
            if (!has || s_[i_] != ':') {
                member.value.kind = Node::Kind::Broken;
                return fail(has ? expected_colon : eof_object, peek_position());
            }
            ++i_;
            if (!value(member.value)) return false;
        }
        ++i_;
        return true;
    }

    bool string(std::string& out) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        // A byte of `v` is zero (or, for `below`, less than n): the classic word-at-a-time tests.
        constexpr auto zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        constexpr auto below = [](std::uint64_t v, std::uint64_t n) {
            return (v - ones * n) & ~v & highs;
        };
        std::size_t start = i_;
        std::uint64_t bytes = 0;  // every raw byte or-ed: only text past ASCII needs checking
        for (;;) {
            // Eight plain bytes at a time, then byte by byte up to the byte that ends the run.
            while (i_ + 8 <= s_.size()) {
                std::uint64_t word;
                std::memcpy(&word, s_.data() + i_, 8);
                if (below(word, 0x20) | zero(word ^ (ones * '"')) | zero(word ^ (ones * '\\')))
                    break;
                bytes |= word;
                i_ += 8;
            }
            while (i_ < s_.size()) {
                auto c = static_cast<unsigned char>(s_[i_]);
                if (c < 0x20 || c == '"' || c == '\\') break;
                bytes |= c;
                ++i_;
            }
            if (at_end()) return fail(eof_string, position());
            char c = s_[i_];
            out.append(s_.substr(start, i_ - start));
            ++i_;
            if (c == '"') {
                if ((bytes & highs) && !utf8::valid(out))
                    return fail(invalid_code_point, position());
                return true;
            }
            if (c != '\\') return fail(control_character, position());
            if (!escape(out)) return false;
            start = i_;
        }
    }

    bool escape(std::string& out) {
        if (at_end()) return fail(eof_string, position());
        switch (s_[i_++]) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return fail(invalid_escape, position());
        }
        std::uint32_t first = 0;
        if (!hex4(first)) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return fail(lone_surrogate, position());
        char32_t cp = first;
        if (first >= 0xD800 && first <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (at_end()) return fail(eof_string, position());
                if (s_[i_++] != expected) return fail(hex_escape_end, position());
            }
            std::uint32_t second = 0;
            if (!hex4(second)) return false;
            if (second < 0xDC00 || second > 0xDFFF) return fail(lone_surrogate, position());
            cp = (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
        }
        append_utf8(out, cp);
        return true;
    }

    bool hex4(std::uint32_t& value) {
        if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            return fail(eof_string, position());
        }
        for (int k = 0; k < 4; ++k) {
            int digit = hex_value(s_[i_++]);
            if (digit < 0) return fail(invalid_escape, position());
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // Numbers follow serde_json's scanner, faults and positions included: an integer stays an
    // integer while it fits 64 bits; everything else becomes a double, correctly rounded.
    bool number(Node& node, bool positive) {
        std::size_t digits_start = i_;
        if (at_end()) return fail(eof_value, position());
        char c = s_[i_++];
        std::uint64_t significand = 0;
        bool fits = true;
        if (c == '0') {
            if (!at_end() && is_digit(s_[i_])) return fail(invalid_number, peek_position());
        } else if (is_digit(c)) {
            significand = static_cast<std::uint64_t>(c - '0');
            while (!at_end() && is_digit(s_[i_])) {
                auto digit = static_cast<std::uint64_t>(s_[i_++] - '0');
                if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    fits = false;
                if (fits) significand = significand * 10 + digit;
            }
        } else {
            return fail(invalid_number, position());
        }

        bool integer = true;
        if (!at_end() && s_[i_] == '.') {
            integer = false;
            ++i_;
            if (at_end()) return fail(eof_value, peek_position());
            if (!is_digit(s_[i_])) return fail(invalid_number, peek_position());
            while (!at_end() && is_digit(s_[i_]))
                ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integer = false;
            bool zero = s_.substr(digits_start, i_ - digits_start).find_first_of("123456789") ==
                        std::string_view::npos;
            ++i_;
            bool positive_exponent = true;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
            if (at_end()) return fail(eof_value, position());
            if (!is_digit(s_[i_++])) return fail(invalid_number, position());
            std::int32_t exponent = s_[i_ - 1] - '0';
            while (!at_end() && is_digit(s_[i_])) {
                int digit = s_[i_++] - '0';
                if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                    // An exponent beyond 32 bits gives zero, unless it makes a value huge.
                    if (!zero && positive_exponent) return fail(number_out_of_range, position());
                    while (!at_end() && is_digit(s_[i_]))
                        ++i_;
                    node.kind = Node::Kind::Float;
                    node.float_value = positive ? 0.0 : -0.0;
                    return true;
                }
                exponent = exponent * 10 + digit;
            }
        }

        if (integer && fits && positive) {
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = significand;
            return true;
        }
        if (integer && fits && significand <= std::uint64_t{1} << 63) {
            node.kind = Node::Kind::Signed;
            node.signed_value = static_cast<std::int64_t>(0 - significand);
            return true;
        }
        node.kind = Node::Kind::Float;
        node.float_value = to_double(s_.substr(digits_start, i_ - digits_start));
        if (std::isinf(node.float_value)) return fail(number_out_of_range, position());
        if (!positive) node.float_value = -node.float_value;
        return true;
    }

    // The literal of a non-negative JSON number as the nearest double (infinity when too large).
    static double to_double(std::string_view literal) {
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

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    int remaining_depth_ = max_depth + 1;
    Fault fault_;
};

}  // namespace

Parsed parse(std::string_view text) {
    return Parser(text).run();
}

}  // namespace core::json
