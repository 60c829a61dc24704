#include "core/base64.hpp"

#include <fmt/format.h>

namespace core::base64 {

namespace {

struct Alphabet {
    const char* symbols;  // the 64 symbols in the order of their values
    bool padded;
};

constexpr Alphabet standard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                            true};
constexpr Alphabet url_safe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                            false};

int value_of(char c, const Alphabet& alphabet) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == alphabet.symbols[62]) return 62;
    if (c == alphabet.symbols[63]) return 63;
    return -1;
}

std::string symbol(std::uint8_t byte) {
    char c = static_cast<char>(byte);
    if (byte > 0x20 && byte < 0x7F) return fmt::format("`{}`", c);
    return fmt::format("0x{:02x}", byte);
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string encode_with(std::span<const std::uint8_t> bytes, const Alphabet& alphabet) {
    const char* symbols = alphabet.symbols;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += symbols[n >> 18];
        out += symbols[(n >> 12) & 63];
        out += symbols[(n >> 6) & 63];
        out += symbols[n & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += symbols[n >> 18];
        out += symbols[(n >> 12) & 63];
        if (rest == 2) out += symbols[(n >> 6) & 63];
        if (alphabet.padded) out.append(3 - rest, '=');
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, Fault> decode_with(std::string_view text,
                                                            const Alphabet& alphabet) {
    std::size_t symbols = alphabet.padded ? text.find('=') : std::string_view::npos;
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = i < symbols ? value_of(text[i], alphabet) >= 0 : text[i] == '=';
        if (!ok) {
            // A pad character followed by anything else is the misplaced one.
            std::size_t at = i < symbols ? i : symbols;
            return std::unexpected(
                Fault{Fault::Kind::Symbol, static_cast<std::uint8_t>(text[at]), at});
        }
    }
    std::size_t pads = text.size() - symbols;
    if (symbols % 4 == 1) return std::unexpected(Fault{Fault::Kind::Length, 0, text.size()});
    if (alphabet.padded && pads != (4 - symbols % 4) % 4)
        return std::unexpected(Fault{Fault::Kind::Padding});

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        bits = bits << 6 | static_cast<std::uint32_t>(value_of(text[i], alphabet));
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count > 0) {
        // Two symbols carry one byte and four spare bits, three carry two bytes and two.
        int spare = count == 2 ? 4 : 2;
        if (bits & ((1u << spare) - 1))
            return std::unexpected(Fault{Fault::Kind::LastSymbol,
                                         static_cast<std::uint8_t>(text[symbols - 1]),
                                         symbols - 1});
        bits >>= spare;
        if (count == 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

std::string message(const Fault& fault) {
    switch (fault.kind) {
        case Fault::Kind::Symbol:
            return fmt::format("invalid symbol {} at offset {}", symbol(fault.symbol),
                               fault.offset);
        case Fault::Kind::Length:
            return fmt::format("invalid length {}", fault.offset);
        case Fault::Kind::LastSymbol:
            return fmt::format("invalid last symbol {} at offset {}", symbol(fault.symbol),
                               fault.offset);
        case Fault::Kind::Padding:
            return "invalid padding";
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> worded(
    std::expected<std::vector<std::uint8_t>, Fault> decoded) {
    if (!decoded) return std::unexpected(message(decoded.error()));
    return std::move(*decoded);
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    return encode_with(bytes, standard);
}

std::string encode(std::string_view bytes) {
    return encode_with(as_bytes(bytes), standard);
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
    return worded(decode_with(text, standard));
}

std::expected<std::vector<std::uint8_t>, Fault> decode_strict(std::string_view text) {
    return decode_with(text, standard);
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
    return encode_with(bytes, url_safe);
}

std::string encode_url(std::string_view bytes) {
    return encode_with(as_bytes(bytes), url_safe);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_url(std::string_view text) {
    return worded(decode_with(text, url_safe));
}

}  // namespace core::base64
