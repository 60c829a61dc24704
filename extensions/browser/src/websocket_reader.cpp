#include <algorithm>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "extensions/browser/src/websocket.hpp"
#include "platform/memory.hpp"

namespace browser::websocket {

namespace {

std::uint64_t big_endian(const unsigned char* bytes, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Past this, a message's buffer asks for large pages: page faults would cost more than the copy.
constexpr std::size_t large = std::size_t{4} << 20;

// Grows `text` by `n` bytes left for the caller to fill.
void grow(std::string& text, std::size_t n) {
    auto size = text.size() + n;
    // The first piece gets its exact length; later ones grow the buffer geometrically.
    if (size > text.capacity())
        text.reserve(text.empty() ? size : std::max(size, 2 * text.capacity()));
    if (size >= large) platform::memory::prefer_large_pages(text.data(), text.capacity());
    // With the room reserved first: g++ 12 miscounts the size when this grows a short string.
    text.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
}

void unmask(char* data, std::size_t n, const unsigned char key[4]) {
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(data[i] ^ key[i % 4]);
}

// The first piece of a frame's payload that room is made for.
constexpr std::size_t first_piece = std::size_t{1} << 16;

// Appends a payload of `length` bytes to `text`. Room is made in pieces that double what has
// arrived, so that a frame announcing a large length takes memory only as its bytes come. On
// failure `text` is as it was.
core::Result<void> payload(Input& input, std::string& text, std::uint64_t length) {
    auto start = text.size();
    while (text.size() - start < length) {
        std::uint64_t left = length - (text.size() - start);
        auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(left, std::max(first_piece, text.size() - start)));
        auto at = text.size();
        grow(text, piece);
        if (auto filled = input.exact(text.data() + at, piece); !filled) {
            text.resize(start);
            return std::unexpected(std::move(filled).error());
        }
    }
    return {};
}

}  // namespace

core::Result<Message> Reader::read() {
    for (;;) {
        unsigned char head[2];
        TRY_VOID(input_.exact(reinterpret_cast<char*>(head), 2));
        bool fin = head[0] & 0x80;
        unsigned opcode = head[0] & 0x0F;
        std::uint64_t length = head[1] & 0x7F;
        if (length >= 126) {
            unsigned char extended[8];
            std::size_t n = length == 126 ? 2 : 8;
            TRY_VOID(input_.exact(reinterpret_cast<char*>(extended), n));
            length = big_endian(extended, n);
        }
        bool masked = head[1] & 0x80;
        unsigned char key[4] = {};
        if (masked) TRY_VOID(input_.exact(reinterpret_cast<char*>(key), 4));
        if (length > message_limit - message_.size())
            return core::fail("a message of the browser is too large");

        if (opcode <= 2) {
            auto start = message_.size();
            TRY_VOID(payload(input_, message_, length));
            if (masked) unmask(message_.data() + start, length, key);
            if (!fin) continue;
            std::string text = std::exchange(message_, {});
            if (!core::json::utf8::valid(text))
                return core::fail("a message of the browser is not valid UTF-8");
            return Message::Text{std::move(text)};
        }
        if (opcode != 8 && opcode != 9 && opcode != 10)
            return core::fail(fmt::format("unknown WebSocket opcode {}", opcode));
        if (length > control_limit)
            return core::fail(fmt::format("a control frame of the browser is longer than {} bytes",
                                          control_limit));
        std::string control;
        TRY_VOID(payload(input_, control, length));
        if (opcode == 8) return Message::Close{};
        if (opcode == 10) continue;
        if (masked) unmask(control.data(), length, key);
        return Message::Ping{std::move(control)};
    }
}

}  // namespace browser::websocket
