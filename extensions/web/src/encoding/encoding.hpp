#pragma once

#include <string_view>

// The encodings of the WHATWG Encoding Standard and the labels that name them.
namespace web::encoding {

enum class Kind {
    Utf8,
    Utf16le,
    Utf16be,
    SingleByte,   // our own table of the bytes 0x80 to 0xFF
    Icu,          // an ICU converter
    UserDefined,  // x-user-defined
    Replacement,  // labels of unsafe encodings: one U+FFFD for any input
};

struct Encoding {
    std::string_view name;
    Kind kind;
    // SingleByte: the code points of the bytes 0x80 to 0xFF, 0 where the index has none.
    const char16_t* table = nullptr;
    // Icu: the name of the converter.
    const char* converter = nullptr;
};

// The encoding that the label names once ASCII white space is trimmed and ASCII letters are
// lowered, or none.
const Encoding* find(std::string_view label);

const Encoding& utf8();

}  // namespace web::encoding
