#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace platform::tcp {

// One TCP connection on the loopback interface; closed when destroyed.
class Connection {
  public:
    // Connects to 127.0.0.1 on `port`.
    static std::expected<Connection, std::error_code> connect_loopback(std::uint16_t port);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Up to buffer.size() bytes as soon as some arrive; 0 once the peer has closed its side.
    // Fails with std::errc::timed_out when nothing arrived within `timeout`.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer,
                                                     std::chrono::milliseconds timeout);
    // Writes all of `data` (each call goes out at once: Nagle's delay is off).
    std::expected<void, std::error_code> write(std::string_view data);
    void close();

  private:
    friend class Listener;
    explicit Connection(int fd);
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port chosen by the system; closed when destroyed.
class Listener {
  public:
    static std::expected<Listener, std::error_code> loopback();
    // On 127.0.0.1 at the given port; fails while another socket listens on it. Connections of
    // an earlier listener that linger after closing do not hold it.
    static std::expected<Listener, std::error_code> loopback_port(std::uint16_t port);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    ~Listener();

    std::uint16_t port() const { return port_; }
    // The next connection; fails with std::errc::timed_out when none came within `timeout`.
    std::expected<Connection, std::error_code> accept(std::chrono::milliseconds timeout);
    void close();

  private:
    Listener(int fd, std::uint16_t port);
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace platform::tcp
