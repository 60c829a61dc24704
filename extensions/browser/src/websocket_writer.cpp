#include <cstring>
#include <memory>

#include "extensions/browser/src/websocket.hpp"
#include "platform/memory.hpp"

namespace browser::websocket {

namespace {

constexpr std::size_t large = std::size_t{4} << 20;

}  // namespace

core::Result<void> Writer::frame(std::uint8_t opcode, std::string_view payload) {
    std::size_t n = payload.size();
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(n + 14);
    // Page faults would cost more than the masking.
    if (n >= large) platform::memory::prefer_large_pages(buffer.get(), n + 14);
    std::size_t at = 0;
    buffer[at++] = static_cast<unsigned char>(0x80 | opcode);
    if (n < 126) {
        buffer[at++] = static_cast<unsigned char>(0x80 | n);
    } else if (n < 65536) {
        buffer[at++] = 0xFE;
        buffer[at++] = static_cast<unsigned char>(n >> 8);
        buffer[at++] = static_cast<unsigned char>(n);
    } else {
        buffer[at++] = 0xFF;
        for (int shift = 56; shift >= 0; shift -= 8)
            buffer[at++] = static_cast<unsigned char>(static_cast<std::uint64_t>(n) >> shift);
    }
    state_ = xorshift(state_);
    auto key = static_cast<std::uint32_t>(state_);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(key >> (24 - 8 * (i % 4)));
    std::memcpy(buffer.get() + at, bytes, 4);
    at += 4;

    // Eight bytes at a time: the key repeats every four.
    std::uint64_t wide;
    std::memcpy(&wide, bytes, 8);
    unsigned char* out = buffer.get() + at;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, payload.data() + i, 8);
        word ^= wide;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(payload[i]) ^ bytes[i % 4];

    auto written =
        socket_.write(std::string_view(reinterpret_cast<const char*>(buffer.get()), at + n));
    if (!written) return core::fail(written.error().message());
    return {};
}

void Writer::shutdown() {
    (void)frame(8, {});
    socket_.shutdown();
}

}  // namespace browser::websocket
