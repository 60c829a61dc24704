#include "extensions/pdf/src/text/literal.hpp"

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

namespace {

bool is_special(char32_t c) {
    switch (c) {
        case '\\':
        case '^':
        case '$':
        case '.':
        case '|':
        case '?':
        case '*':
        case '+':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string> literal_words(std::string_view pattern) {
    std::vector<std::string> words;
    std::string word;
    auto finish = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    extension_common::chars::each(pattern, [&](char32_t c) {
        if (unicode::is_white_space(c)) {
            finish();
            return;
        }
        if (is_special(c)) word += '\\';
        extension_common::chars::append(word, c);
    });
    finish();
    return words;
}

}  // namespace pdf::text
