// Replaces the global allocator to see the largest block the frame reader asks for: kept apart
// from the other tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>

#include "extensions/browser/src/websocket.hpp"
#include "extensions/browser/tests/websocket_peer.hpp"

namespace {

std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) {
    for (std::size_t seen = largest.load();
         size > seen && !largest.compare_exchange_weak(seen, size);) {
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace {

namespace ws = browser::websocket;

// A reader of the bytes, handed out `piece` at a time.
ws::Reader reader_of(std::string bytes, std::size_t piece) {
    return ws::Reader(ws::Input(ws::Source(
        [bytes = std::move(bytes), at = std::size_t{0},
         piece](std::span<char> buffer) mutable -> std::expected<std::size_t, std::error_code> {
            std::size_t n = std::min({buffer.size(), bytes.size() - at, piece});
            std::copy_n(bytes.data() + at, n, buffer.data());
            at += n;
            return n;
        })));
}

// A frame's header that announces `length` bytes of payload.
std::string header(unsigned opcode, std::uint64_t length, bool fin = true) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    out += '\x7F';
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(length >> shift);
    return out;
}

TEST(WebSocketReaderMemory, AnAnnouncedLengthTakesMemoryOnlyAsItsBytesArrive) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    std::string arrived(100000, 'a');
    for (const auto& [bytes, error] : {
             Case{header(1, ws::message_limit) + arrived, "unexpected end of stream"},
             Case{header(1, ws::message_limit - 1000) + "abc", "unexpected end of stream"},
             Case{browser::testing::server_frame(1, "first", false) +
                      header(0, ws::message_limit - 5) + arrived,
                  "unexpected end of stream"},
         }) {
        auto reader = reader_of(bytes, 4096);
        largest = 0;
        auto read = reader.read();
        std::size_t block = largest.load();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().render(), error);
        EXPECT_LT(block, std::size_t{1} << 20) << "the largest block asked for, in bytes";
    }
}

TEST(WebSocketReaderMemory, ALargeFrameArrivesWholeInPieces) {
    std::string text(3'000'000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char>('a' + i % 26);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
        auto reader = reader_of(browser::testing::server_frame(1, text), piece);
        auto read = reader.read();
        ASSERT_TRUE(read) << read.error().render();
        ASSERT_TRUE(std::holds_alternative<ws::Message::Text>(*read));
        EXPECT_EQ(std::get<ws::Message::Text>(*read).text, text);
    }
}

}  // namespace
