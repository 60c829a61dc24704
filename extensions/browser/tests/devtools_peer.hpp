#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.hpp"
#include "platform/tcp.hpp"

// The browser's side of a DevTools pipe for the connection's tests: it reads the commands the
// connection writes and writes messages back, each ended by a NUL byte.
namespace browser::testing {

class Peer {
  public:
    static constexpr std::chrono::milliseconds timeout{10000};

    // Bytes as they arrive (0 at the end, an error after `timeout`), and a whole write.
    using Read = std::function<std::expected<std::size_t, std::error_code>(std::span<char>)>;
    using Write = std::function<bool(std::string_view)>;

    Peer(Read read, Write write, std::function<void()> close)
        : read_(std::move(read)), write_(std::move(write)), close_(std::move(close)) {}

    // The next command without its NUL; throws once the connection has closed its end.
    std::string read_message() {
        for (;;) {
            if (auto nul = pending_.find('\0'); nul != std::string::npos) {
                auto message = pending_.substr(0, nul);
                pending_.erase(0, nul + 1);
                return message;
            }
            if (!more()) throw std::runtime_error("the connection sent nothing more");
        }
    }
    // Whether the connection has closed its end, after any commands still on the way.
    bool ended() {
        while (more()) {
        }
        return ended_;
    }

    // The message and its NUL.
    void write(std::string_view message) { write_raw(std::string(message) + '\0'); }
    void write_raw(std::string_view bytes) {
        if (!write_(bytes)) throw std::runtime_error("the connection has gone");
    }
    // Whether a message still reaches the connection's reader.
    bool reaches() { return write_(std::string_view("{}\0", 3)); }
    // Closes the browser's end: the connection reads the end of the stream.
    void close() { close_(); }

  private:
    bool more() {
        std::string buffer(65536, '\0');
        auto n = read_(std::span(buffer));
        if (!n || *n == 0) {
            ended_ = n.has_value();
            return false;
        }
        pending_.append(buffer, 0, *n);
        return true;
    }

    Read read_;
    Write write_;
    std::function<void()> close_;
    std::string pending_;
    bool ended_ = false;
};

// A peer over pipes within this process, with the ends the connection speaks over.
struct Piped {
    std::optional<Peer> peer;
    std::optional<platform::process::Pipe> commands;  // the connection writes here
    std::optional<platform::process::Pipe> messages;  // and reads here
};

inline Piped piped() {
    auto [commands_in, commands_out] = platform::process::Pipe::make().value();
    auto [messages_in, messages_out] = platform::process::Pipe::make().value();
    auto reading = std::make_shared<platform::process::Pipe>(std::move(commands_in));
    auto writing = std::make_shared<platform::process::Pipe>(std::move(messages_out));
    Piped result;
    result.peer.emplace(
        [reading](std::span<char> buffer) {
            return reading->read(buffer, platform::process::Clock::now() + Peer::timeout);
        },
        [writing](std::string_view bytes) {
            return writing->write(bytes, platform::process::Clock::now() + Peer::timeout)
                .has_value();
        },
        [writing] { writing->close(); });
    result.commands.emplace(std::move(commands_out));
    result.messages.emplace(std::move(messages_in));
    return result;
}

// A loopback socket that a fake browser relays its DevTools pipe to.
class Relay {
  public:
    Relay() : listener_(platform::tcp::Listener::loopback().value()) {}

    // The fake browser's body: its descriptors 3 and 4 joined to the socket until either side
    // closes, when the fake browser exits.
    std::string body() const {
        return "exec /bin/bash -c 'exec 5<>/dev/tcp/127.0.0.1/" + std::to_string(listener_.port()) +
               "; { cat <&3 >&5; kill $$; } 4>&- & exec cat <&5 >&4 3>&-'";
    }

    // The peer over the fake browser's connection.
    Peer accept() {
        auto socket =
            std::make_shared<platform::tcp::Connection>(listener_.accept(Peer::timeout).value());
        return Peer(
            [socket](std::span<char> buffer) { return socket->read(buffer, Peer::timeout); },
            [socket](std::string_view bytes) { return socket->write(bytes).has_value(); },
            [socket] { socket->close(); });
    }

  private:
    platform::tcp::Listener listener_;
};

}  // namespace browser::testing
