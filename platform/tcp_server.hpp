#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/tcp.hpp"

// The non-blocking sockets of a server that waits for all of them on one thread (see
// platform/poller.hpp): a listener and its accepted connections. No call waits; one that would
// fails with std::errc::resource_unavailable_try_again.
namespace platform::tcp_server {

// Whether the error only says that the call would have waited.
bool would_block(const std::error_code& error);
// Whether the error says that the process or the system has no descriptor left.
bool out_of_descriptors(const std::error_code& error);

// One accepted connection, non-blocking, without Nagle's delay; closed when destroyed.
class Socket {
  public:
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();

    // Up to buffer.size() bytes of what has arrived; 0 once the peer has closed its side.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    // As much of `data` as the socket takes now (at least one byte, or a failure). A peer that
    // has gone fails the write; it never raises SIGPIPE.
    std::expected<std::size_t, std::error_code> write(std::string_view data);
    // Ends the sending side only: the peer reads the end of what was written.
    void shutdown_write();
    int native() const { return fd_; }
    void close();

  private:
    friend class Listener;
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A non-blocking listening socket with the system's longest queue; closed when destroyed.
class Listener {
  public:
    // Binds and listens on the address (with `tcp::listener_options`).
    static std::expected<Listener, std::error_code> listen(const tcp::Address& address);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    ~Listener();

    // The bound port (the chosen one when the address asked for port 0).
    std::uint16_t port() const { return port_; }
    // The next waiting connection.
    std::expected<Socket, std::error_code> accept();
    // When `accept` fails for want of descriptors: the next waiting connection, taken in the
    // place of the descriptor the listener keeps spare for this, so that it can be told to come
    // back instead of waiting unanswered. `keep_spare` takes the spare again once it is closed.
    std::expected<Socket, std::error_code> accept_spared();
    bool keep_spare();
    int native() const { return fd_; }
    void close();

  private:
    Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    int spare_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace platform::tcp_server
