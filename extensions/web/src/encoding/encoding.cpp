#include "extensions/web/src/encoding/encoding.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace web::encoding {

namespace {

struct SingleByte {
    std::string_view name;
    const char16_t* table;
};

struct Label {
    std::string_view label;
    std::string_view name;
};

#include "extensions/web/src/encoding/tables.inc"

// Multi-byte encodings go to the ICU converters whose mappings are closest to the standard's
// decoders (ICU's plain "EUC-KR" and "Big5" lack the standard's extensions).
struct Converter {
    std::string_view name;
    const char* converter;
};
constexpr Converter converters[] = {
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "ibm-33722_P12A_P12A-2009_U2"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949"},
};

std::vector<Encoding> build() {
    std::vector<Encoding> all;
    all.push_back({"UTF-8", Kind::Utf8});
    all.push_back({"UTF-16LE", Kind::Utf16le});
    all.push_back({"UTF-16BE", Kind::Utf16be});
    all.push_back({"x-user-defined", Kind::UserDefined});
    all.push_back({"replacement", Kind::Replacement});
    for (const auto& single : single_byte_tables)
        all.push_back({single.name, Kind::SingleByte, single.table});
    for (const auto& converter : converters)
        all.push_back({converter.name, Kind::Icu, nullptr, converter.converter});
    return all;
}

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = build();
    return all;
}

const Encoding* named(std::string_view name) {
    for (const auto& encoding : encodings())
        if (encoding.name == name) return &encoding;
    return nullptr;
}

bool ascii_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

const Encoding* find(std::string_view label) {
    while (!label.empty() && ascii_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && ascii_space(label.back()))
        label.remove_suffix(1);
    std::string lowered(label);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto* end = std::end(labels);
    const auto* found = std::lower_bound(
        std::begin(labels), end, lowered,
        [](const Label& entry, const std::string& key) { return entry.label < key; });
    if (found == end || found->label != lowered) return nullptr;
    const Encoding* encoding = named(found->name);
    return encoding;
}

const Encoding& utf8() {
    return *named("UTF-8");
}

}  // namespace web::encoding
