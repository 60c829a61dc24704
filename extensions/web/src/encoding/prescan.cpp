#include "extensions/web/src/encoding/prescan.hpp"

#include <string>

namespace web::encoding {

namespace {

bool space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The encoding that one tag (what follows "<meta" up to ">") names, or none.
const Encoding* tag_encoding(std::string_view tag) {
    auto at = tag.find("charset");
    if (at == std::string_view::npos) return nullptr;
    std::size_t i = at + 7;
    if (i >= tag.size()) return nullptr;
    while (i < tag.size() && space(tag[i]))
        ++i;
    if (i >= tag.size() || tag[i] != '=') return nullptr;
    ++i;
    while (i < tag.size() && space(tag[i]))
        ++i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < tag.size() && !space(tag[end]) && tag[end] != '"' && tag[end] != '\'' &&
           tag[end] != '/' && tag[end] != ';')
        ++end;
    const Encoding* encoding = find(tag.substr(i, end - i));
    if (!encoding) return nullptr;
    if (encoding->kind == Kind::Utf16le || encoding->kind == Kind::Utf16be) return &utf8();
    return encoding;
}

}  // namespace

const Encoding* prescan(std::string_view body) {
    std::string head(body.substr(0, 1024));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view text = head;
    std::size_t from = 0;
    while (true) {
        auto at = text.find("<meta", from);
        if (at == std::string_view::npos) return nullptr;
        std::size_t start = at + 5;
        auto close = text.find('>', start);
        std::string_view tag =
            text.substr(start, close == std::string_view::npos ? text.npos : close - start);
        from = start;
        if (tag.size() < 7) continue;
        if (const Encoding* encoding = tag_encoding(tag)) return encoding;
    }
}

}  // namespace web::encoding
