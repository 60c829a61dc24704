#include "bin/doctor/finding.hpp"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace korvel::doctor {

std::string sentence(std::string_view text) {
    if (text.empty()) return {};
    std::int32_t end = 0;
    UChar32 first = 0;
    U8_NEXT(text.data(), end, static_cast<std::int32_t>(text.size()), first);
    if (first < 0) return std::string(text);  // not UTF-8 at the start: left as it is
    std::string upper;
    icu::UnicodeString(first).toUpper().toUTF8String(upper);
    return upper + std::string(text.substr(static_cast<std::size_t>(end)));
}

}  // namespace korvel::doctor
