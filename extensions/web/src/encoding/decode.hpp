#pragma once

#include <string>
#include <string_view>

#include "extensions/web/src/encoding/encoding.hpp"

namespace web::encoding {

struct Decoded {
    std::string text;        // UTF-8
    bool malformed = false;  // some sequence was replaced with U+FFFD
};

// The bytes decoded as the Encoding Standard's decoder of `encoding` does, without looking for
// a byte-order mark.
Decoded decode(const Encoding& encoding, std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view bytes);

// Whether the bytes begin a UTF-8 sequence that more bytes would complete.
bool incomplete_utf8(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace web::encoding
