#include "extensions/pdf/src/tools/characters.hpp"

namespace pdf::tools::characters {

namespace {

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += continuation(c) ? 0 : 1;
    return n;
}

std::string_view first(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation(text[i])) continue;
        if (seen == n) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string_view last(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if (continuation(text[i - 1])) continue;
        if (++seen == n) return text.substr(i - 1);
    }
    return text;
}

}  // namespace pdf::tools::characters
