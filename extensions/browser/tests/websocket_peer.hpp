#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/tcp.hpp"

// A scripted WebSocket server on 127.0.0.1 for the client's tests: it answers the handshake
// with the given response and then reads and writes raw frames.
namespace browser::testing {

struct Frame {
    bool fin = false;
    unsigned opcode = 0;
    unsigned length_byte = 0;  // the low seven bits of the second byte
    bool masked = false;
    std::array<std::uint8_t, 4> key{};
    std::string payload;  // unmasked
};

// One frame as a server sends it, masked only when a key is given.
inline std::string server_frame(unsigned opcode, std::string_view payload, bool fin = true,
                                std::optional<std::array<std::uint8_t, 4>> key = {}) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    unsigned char mask = key ? 0x80 : 0;
    std::uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(mask | n);
    } else if (n < 65536) {
        out += static_cast<char>(mask | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>(n >> shift);
    }
    std::string body(payload);
    if (key) {
        for (auto byte : *key)
            out += static_cast<char>(byte);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] ^= static_cast<char>((*key)[i % 4]);
    }
    return out + body;
}

class Peer {
  public:
    static constexpr std::string_view switching =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

    explicit Peer(std::string response = std::string(switching))
        : listener_(platform::tcp::Listener::loopback().value()), response_(std::move(response)) {}

    std::string url(std::string_view path = "") const {
        return "ws://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
    }

    // Accepts the client, reads its request up to the blank line and sends the response; the
    // request's text.
    std::string accept() {
        socket_ = listener_.accept(timeout).value();
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos)
            request += chunk();
        auto end = request.find("\r\n\r\n") + 4;
        pending_ = request.substr(end);
        request.resize(end);
        write(response_);
        return request;
    }

    void write(std::string_view bytes) {
        if (!socket_->write(bytes)) throw std::runtime_error("the client has gone");
    }
    void close() { socket_.reset(); }

    Frame read_frame() {
        Frame frame;
        auto head = take(2);
        frame.fin = head[0] & 0x80;
        frame.opcode = head[0] & 0x0F;
        frame.masked = head[1] & 0x80;
        frame.length_byte = head[1] & 0x7F;
        std::uint64_t n = frame.length_byte;
        if (n >= 126) {
            auto extended = take(n == 126 ? 2 : 8);
            n = 0;
            for (unsigned char c : extended)
                n = n << 8 | c;
        }
        if (frame.masked) {
            auto key = take(4);
            for (int i = 0; i < 4; ++i)
                frame.key[i] = static_cast<std::uint8_t>(key[i]);
        }
        frame.payload = take(n);
        if (frame.masked)
            for (std::size_t i = 0; i < n; ++i)
                frame.payload[i] ^= static_cast<char>(frame.key[i % 4]);
        return frame;
    }

    static constexpr std::chrono::milliseconds timeout{10000};

  private:
    std::string chunk() {
        std::string buffer(65536, '\0');
        auto n = socket_->read(std::span(buffer), timeout);
        if (!n || *n == 0) throw std::runtime_error("the client sent nothing more");
        buffer.resize(*n);
        return buffer;
    }
    std::string take(std::size_t n) {
        while (pending_.size() < n)
            pending_ += chunk();
        std::string out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }

    platform::tcp::Listener listener_;
    std::string response_;
    std::optional<platform::tcp::Connection> socket_;
    std::string pending_;
};

}  // namespace browser::testing
