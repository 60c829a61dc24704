#include "core/json/cursor.hpp"

namespace core::json {

bool Cursor::boolean(bool& out) {
    char c = peek();
    out = c == 't';
    return c == 't' ? word("true") : word("false");
}

bool Cursor::string(std::string& out) {
    if (peek() != '"') return false;
    ++i_;
    out.clear();
    return lex::string(s_, i_, out).ok();
}

bool Cursor::number(lex::Number& out) {
    char c = peek();
    bool positive = c != '-';
    if (!positive)
        ++i_;
    else if (c < '0' || c > '9')
        return false;
    return lex::number(s_, i_, positive, out).ok();
}

bool Cursor::key(std::string_view& key) {
    if (peek() != '"') return false;
    std::size_t start = ++i_;
    std::size_t end = start;
    // Most keys are plain ASCII, which stands for itself in the text.
    while (end < s_.size()) {
        auto c = static_cast<unsigned char>(s_[end]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++end;
    }
    if (end < s_.size() && s_[end] == '"') {
        key = s_.substr(start, end - start);
        i_ = end + 1;
    } else {
        key_.clear();
        if (!lex::string(s_, i_, key_).ok()) return false;
        key = key_;
    }
    if (peek() != ':') return false;
    ++i_;
    return true;
}

bool Cursor::skip() {
    switch (peek()) {
        case '"':
            return string(skipped_);
        case 'n':
            return word("null");
        case 't':
        case 'f': {
            bool value;
            return boolean(value);
        }
        case '[':
            if (!enter('[')) return false;
            for (bool first = true;; first = false) {
                Step next = step(']', first);
                if (next == Step::End) return true;
                if (next == Step::Declined || !skip()) return false;
            }
        case '{':
            if (!enter('{')) return false;
            for (bool first = true;; first = false) {
                Step next = step('}', first);
                if (next == Step::End) return true;
                std::string_view name;
                if (next == Step::Declined || !key(name) || !skip()) return false;
            }
        default: {
            lex::Number value;
            return number(value);
        }
    }
}

bool Cursor::take(std::string_view& value) {
    peek();
    std::size_t start = i_;
    if (!skip()) return false;
    value = s_.substr(start, i_ - start);
    return true;
}

}  // namespace core::json
