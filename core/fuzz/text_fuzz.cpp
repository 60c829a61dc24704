// Fuzzes the small readers of outside text in core: the terminal escaping of text from outside
// (whole and in pieces), Base64 in both alphabets, unsigned decimal numbers and Unicode trimming.
// The input's first byte picks the reader, and the rest is its text. Invariants: escaped text is
// valid UTF-8 with no control or bidirectional formatting character left, text that needs no
// escape comes back unchanged, and pieces give what the whole gives; Base64 decodes what it
// encodes and accepts only the one text that encodes a value; a number reads as a reference
// reading of it does; trimming takes off white space at the ends only.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace {

namespace text = core::text;
namespace base64 = core::base64;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The code points of well-formed UTF-8, or nothing.
std::optional<std::vector<char32_t>> code_points(std::string_view bytes) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < bytes.size();) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80       ? 1
                             : lead >> 5 == 6  ? 2
                             : lead >> 4 == 14 ? 3
                             : lead >> 3 == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > bytes.size()) return std::nullopt;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next >> 6 != 2) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        points.push_back(c);
        i += length;
    }
    return points;
}

bool is_unsafe(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void check_escaping(std::string_view input) {
    std::string whole = text::escape_controls(input);
    auto points = code_points(whole);
    if (!points) broken("escaped text that is not UTF-8");
    for (char32_t c : *points)
        if (is_unsafe(c)) broken("a control character left in escaped text");
    if (auto given = code_points(input)) {
        bool safe = true;
        for (char32_t c : *given)
            safe = safe && !is_unsafe(c);
        if (safe && whole != input) broken("text without controls changed by escaping");
    }
    // The same text in pieces: at every byte, and at places the text itself picks.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3} + input.size() % 7}) {
        text::ControlEscaper escaper;
        std::string pieces;
        for (std::size_t from = 0; from < input.size(); from += step)
            pieces += escaper.feed(input.substr(from, step));
        pieces += escaper.finish();
        if (pieces != whole) broken("text escaped in pieces differs from the whole");
    }
}

void check_base64(std::string_view input) {
    if (base64::decode(base64::encode(input)) !=
        std::vector<std::uint8_t>(input.begin(), input.end()))
        broken("Base64 does not decode what it encodes");
    auto url = base64::decode_url(base64::encode_url(input));
    if (!url || std::string(url->begin(), url->end()) != input)
        broken("URL-safe Base64 does not decode what it encodes");
    auto decoded = base64::decode(input);
    auto strict = base64::decode_strict(input);
    if (decoded.has_value() != strict.has_value()) broken("the two strict decodings disagree");
    if (decoded) {
        if (base64::encode(std::span<const std::uint8_t>(*decoded)) != input)
            broken("Base64 accepted a text that is not the encoding of what it decoded");
    } else if (decoded.error().empty()) {
        broken("a Base64 fault without message");
    }
    if (auto plain = base64::decode_url(input)) {
        if (base64::encode_url(std::span<const std::uint8_t>(*plain)) != input)
            broken("URL-safe Base64 accepted a text that is not the encoding of what it decoded");
    } else if (plain.error().empty()) {
        broken("a URL-safe Base64 fault without message");
    }
}

void check_number(std::string_view input) {
    std::optional<std::uint64_t> expected;
    std::string_view digits = input.starts_with('+') ? input.substr(1) : input;
    if (!digits.empty()) {
        std::uint64_t value = 0;
        bool fits = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                fits = false;
                break;
            }
            auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) {
                fits = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (fits) expected = value;
    }
    if (text::unsigned_number(input) != expected) broken("a number read unlike the reference");
}

void check_trim(std::string_view input) {
    std::string_view trimmed = text::trim(input);
    if (trimmed.size() > input.size() ||
        (!trimmed.empty() && (trimmed.data() < input.data() ||
                              trimmed.data() + trimmed.size() > input.data() + input.size())))
        broken("trimmed text outside the text");
    if (text::trim(trimmed) != trimmed) broken("trimming trimmed text changes it");
    if (text::trim_end(text::trim_start(input)) != trimmed) broken("the two ends trim apart");
    if (text::is_blank(input) != trimmed.empty()) broken("blank text that trims to something");
    // What was taken off is white space only, in whole characters.
    for (std::string_view cut :
         {input.substr(0, trimmed.empty() ? input.size() : trimmed.data() - input.data()),
          trimmed.empty() ? std::string_view()
                          : input.substr(trimmed.data() - input.data() + trimmed.size())}) {
        auto points = code_points(cut);
        if (!points) broken("trimming cut a character or took bytes that are not UTF-8");
        for (char32_t c : *points)
            if (!text::is_white_space(c))
                broken("trimming took off something that is not white space");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_escaping(input);
            break;
        case 1:
            check_base64(input);
            break;
        case 2:
            check_number(input);
            break;
        default:
            check_trim(input);
            break;
    }
    return 0;
}
