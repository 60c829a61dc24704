#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/lex.hpp"
#include "core/json/parse.hpp"

namespace core::json {

// A forward reader of one JSON text that builds no tree: the fast path of reading a text whose
// kinds can be read straight from it. It accepts only what the parser accepts, and it declines
// (a read answers false) at anything else, a syntax fault or a value of an unwanted kind alike;
// the text is then read again through the parser's tree, which places the exact fault. Faults
// are therefore never made here.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : s_(text) {}

    // The next byte after blanks, or NUL at the end of the text.
    char peek() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
        return '\0';
    }

    // Consumes `word` (a literal such as "null") standing next.
    bool word(std::string_view word) {
        peek();
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool boolean(bool& out);
    bool string(std::string& out);  // replaces `out`
    bool number(lex::Number& out);

    // Opens the array or object that `open` starts.
    bool enter(char open) {
        if (peek() != open || ++depth_ > max_depth) return false;
        ++i_;
        return true;
    }

    enum class Step { Item, End, Declined };
    // Inside an array or object closed by `close`: whether another item follows (its comma
    // consumed) or the closing bracket (consumed too).
    Step step(char close, bool first) {
        char c = peek();
        if (c == close) {
            ++i_;
            --depth_;
            return Step::End;
        }
        if (!first) {
            if (c != ',') return Step::Declined;
            ++i_;
            c = peek();
            if (c == close) return Step::Declined;
        }
        return c == '\0' ? Step::Declined : Step::Item;
    }

    // The key of a member and its colon; the key lasts until the next key is read.
    bool key(std::string_view& key);

    // Skips one value, which must be well formed.
    bool skip();

    // The value that starts at the next byte, as a text of its own.
    bool take(std::string_view& value);

    // Only blanks remain.
    bool finish() { return peek() == '\0' && i_ == s_.size(); }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    std::string key_;      // a key with escapes, decoded
    std::string skipped_;  // the text of a skipped string
};

}  // namespace core::json
