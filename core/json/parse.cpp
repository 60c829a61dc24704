#include "core/json/parse.hpp"

#include <algorithm>
#include <string>

#include "core/json/lex.hpp"

namespace core::json {

namespace {

// The syntax messages, worded as serde_json words them.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
using lex::eof_value;
using lex::expected_value;
constexpr std::string_view key_not_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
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
        auto scanned = lex::string(s_, i_, out);
        return scanned.ok() || fail(scanned);
    }

    bool number(Node& node, bool positive) {
        lex::Number number;
        auto scanned = lex::number(s_, i_, positive, number);
        if (!scanned.ok()) return fail(scanned);
        node.kind = number.kind;
        node.unsigned_value = number.unsigned_value;
        node.signed_value = number.signed_value;
        node.float_value = number.float_value;
        return true;
    }

    bool fail(lex::Outcome scanned) {
        return fail(scanned.message, scanned.at_next ? peek_position() : position());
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
