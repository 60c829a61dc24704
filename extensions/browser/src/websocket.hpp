#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/result.hpp"
#include "platform/tcp.hpp"

// The small WebSocket client (RFC 6455) that the DevTools connection speaks: plain ws:// over
// TCP, masked text frames out, whole messages in.
namespace browser::websocket {

// Larger messages (screenshots and page contents arrive as one) are refused.
inline constexpr std::uint64_t message_limit = 0x20000000;
// Longer control frames (pings, pongs, closes) are refused, as the protocol allows no more.
inline constexpr std::uint64_t control_limit = 125;

namespace message {
struct Text {
    std::string text;
};
struct Ping {
    std::string payload;
};
struct Close {};
}  // namespace message

struct Message : std::variant<message::Text, message::Ping, message::Close> {
    using Text = message::Text;
    using Ping = message::Ping;
    using Close = message::Close;
    using variant::variant;
};

// Where a reader's bytes come from: up to `buffer.size()` of them as soon as some arrive, 0 at
// the end of the stream.
using Source =
    std::move_only_function<std::expected<std::size_t, std::error_code>(std::span<char>)>;

// The socket (or another source) behind an 8,192-byte buffer, so that small header reads do not
// each reach it.
class Input {
  public:
    explicit Input(platform::tcp::Connection socket);
    explicit Input(Source source) : source_(std::move(source)) {}

    // The next line up to and including its line feed; shorter (even empty) at the end of the
    // stream. Lines longer than `max` fail.
    core::Result<std::string> line(std::size_t max);
    // Exactly `n` bytes; the end of the stream before them fails.
    core::Result<void> exact(char* out, std::size_t n);

  private:
    core::Result<bool> fill();

    Source source_;
    std::string buffer_ = std::string(8192, '\0');
    std::size_t begin_ = 0, end_ = 0;
};

// The reading half, with the fragments of the message whose final frame has not arrived yet
// (kept here so that they survive control frames between them).
class Reader {
  public:
    explicit Reader(Input input) : input_(std::move(input)) {}

    // Blocks until a text message, a ping or a close arrives.
    core::Result<Message> read();

  private:
    Input input_;
    std::string message_;
};

// The writing half: a second handle of the socket and the state of the masking-key generator.
class Writer {
  public:
    Writer(platform::tcp::Connection socket, std::uint64_t state)
        : socket_(std::move(socket)), state_(state) {}

    core::Result<void> send(std::string_view text) { return frame(1, text); }
    core::Result<void> pong(std::string_view payload) { return frame(10, payload); }
    // One final, masked frame, written at once.
    core::Result<void> frame(std::uint8_t opcode, std::string_view payload);
    // An empty close frame, then the socket shut down both ways; errors are ignored.
    void shutdown();

  private:
    platform::tcp::Connection socket_;
    std::uint64_t state_;
};

// One step of the xorshift generator of the masking keys.
constexpr std::uint64_t xorshift(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// The generator's seed: the wall clock in nanoseconds, mixed with the process id; never zero.
std::uint64_t seed();

// Opens a WebSocket at a ws:// URL; `limit` bounds the TCP connect and each read of the
// handshake's response.
core::Result<std::pair<Reader, Writer>> connect(std::string_view url,
                                                std::chrono::milliseconds limit);

}  // namespace browser::websocket
