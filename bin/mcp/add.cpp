#include "bin/mcp/add.hpp"

#include "core/text.hpp"

namespace korvel::mcp::add {

namespace {

// The code points of UTF-8 text; a byte that begins no valid sequence stands for itself, which is
// neither white space nor a control character.
template <class Visit>
bool all_of_scalars(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80         ? 1
                             : lead >> 5 == 0x6  ? 2
                             : lead >> 4 == 0xE  ? 3
                             : lead >> 3 == 0x1E ? 4
                                                 : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            length = 1;
            c = 0xFFFD;
        }
        if (!visit(c)) return false;
        at += length;
    }
    return true;
}

bool plain(std::string_view text) {
    return !text.empty() && all_of_scalars(text, [](char32_t c) {
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        return !control && !core::text::is_white_space(c);
    });
}

}  // namespace

core::Result<std::string> name(std::string_view text) {
    if (!plain(text))
        return core::fail(
            "server names must be non-empty and contain no whitespace or control characters");
    return std::string(text);
}

core::Result<std::pair<std::string, std::string>> pair(std::string_view text) {
    const auto at = text.find('=');
    if (at == std::string_view::npos) return core::fail("expected NAME=VALUE");
    const auto key = text.substr(0, at);
    if (!plain(key))
        return core::fail(
            "names must be non-empty and contain no whitespace or control characters");
    return std::pair{std::string(key), std::string(text.substr(at + 1))};
}

}  // namespace korvel::mcp::add
