#include "core/json/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace core::json::utf8 {

namespace {

// The length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace.
std::size_t sequence(std::string_view text, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) -> unsigned {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0x100;
    };
    unsigned lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        unsigned b = byte(i + k);
        bool ok = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return length;
}

// The length of the run of ASCII at `i`, passed over eight bytes at a time: most text is ASCII.
std::size_t ascii_run(std::string_view text, std::size_t i) {
    std::size_t start = i;
    std::uint64_t word;
    while (text.size() - i >= sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & 0x8080808080808080u) break;
        i += sizeof word;
    }
    return i - start;
}

}  // namespace

bool valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        i += ascii_run(text, i);
        if (i == text.size()) break;
        std::size_t bad = 0;
        std::size_t length = sequence(text, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = ascii_run(text, i);
        out.append(text.substr(i, run));
        i += run;
        if (i == text.size()) break;
        std::size_t bad = 0;
        std::size_t length = sequence(text, i, bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace core::json::utf8
