#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::base64 {

// RFC 4648 Base64 with the standard alphabet and "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict decoding: only the alphabet, exactly the pad characters that encoding produces, and
// zero bits in the unused part of the last symbol. Blanks, line breaks and the URL-safe "-" and
// "_" are refused. The error describes the fault, e.g. "invalid symbol `-` at offset 3".
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

// What a strict standard decoding met first, for callers that word the failure themselves.
struct Fault {
    enum class Kind { Symbol, Length, LastSymbol, Padding };
    Kind kind;
    std::uint8_t symbol = 0;  // Symbol, LastSymbol: the byte
    std::size_t offset = 0;   // Symbol, LastSymbol: its position; Length: the text's length
};
std::expected<std::vector<std::uint8_t>, Fault> decode_strict(std::string_view text);

// RFC 4648 section 5: the URL-safe alphabet ("-" and "_" for "+" and "/") without padding, as
// JWTs and PKCE use it.
std::string encode_url(std::span<const std::uint8_t> bytes);
std::string encode_url(std::string_view bytes);

// Strict like `decode`: only the URL-safe alphabet, no "=" and zero unused bits.
std::expected<std::vector<std::uint8_t>, std::string> decode_url(std::string_view text);

}  // namespace core::base64
