#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::tcp {

// The errors of host name resolution (getaddrinfo's codes, with its texts).
const std::error_category& resolver_category();

// One socket address as resolution gives it.
struct Address {
    std::vector<std::byte> bytes;  // the system's socket address
    int family = 0;
};

// A host and a port, as "host:port" names them.
struct HostPort {
    std::string host;  // a name or a numeric address, an IPv6 one without its brackets
    std::uint16_t port = 0;
};

// Reads "host:port": the host is a name or an IPv4 address, or an IPv6 address in brackets
// ("[::1]:9222"), and cannot be empty; the port is decimal digits from 0 to 65535. A text
// without a port takes `default_port` when there is one. Otherwise, why the text is not one.
std::expected<HostPort, std::string> parse_host_port(
    std::string_view text, std::optional<std::uint16_t> default_port = std::nullopt);

// The addresses of the host and port. Errors are in `resolver_category`.
std::expected<std::vector<Address>, std::error_code> resolve(const HostPort& where);
// The addresses of "host:port" as `parse_host_port` reads it, with 80 for a missing port; a
// text that is not one fails with std::errc::invalid_argument.
std::expected<std::vector<Address>, std::error_code> resolve(std::string_view host_and_port);

// The address's host in numeric form ("127.0.0.1", "::1"), and its port.
std::string numeric_host(const Address& address);
std::uint16_t port_of(const Address& address);
// Why a listener on the address cannot be made now, or nothing when it can (the trial socket is
// closed again).
std::optional<std::error_code> listen_error(const Address& address);
// The options of a server's listening socket: connections that linger after closing do not hold
// its address, and no other socket may share it.
void listener_options(int socket);
// Lets a listening socket hold as many unaccepted connections as the system allows, for a server
// whose library listens with a short queue.
void widen_backlog(int socket);

// One TCP connection; closed when destroyed. Nagle's delay is off.
class Connection {
  public:
    // Connects to 127.0.0.1 on `port`.
    static std::expected<Connection, std::error_code> connect_loopback(std::uint16_t port);
    // Connects to the address, failing with std::errc::timed_out after `timeout`.
    static std::expected<Connection, std::error_code> connect(const Address& address,
                                                              std::chrono::milliseconds timeout);
    // Takes over an accepted socket of a server library, which closes it no more.
    static Connection adopt(int socket);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Up to buffer.size() bytes as soon as some arrive; 0 once the peer has closed its side.
    // Fails with std::errc::timed_out when nothing arrived within `timeout`.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer,
                                                     std::chrono::milliseconds timeout);
    // Up to buffer.size() bytes, blocking until some arrive (within the read timeout, when one
    // is set); 0 once the peer has closed its side or the socket was shut down.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    // Bounds each blocking `read` (std::errc::timed_out); none removes the bound. It applies to
    // the socket, so to every handle of it.
    std::expected<void, std::error_code> set_read_timeout(
        std::optional<std::chrono::milliseconds> timeout);
    // Writes all of `data` (each call goes out at once: Nagle's delay is off). A peer that has
    // gone fails the write; it never raises SIGPIPE.
    std::expected<void, std::error_code> write(std::string_view data);
    // Writes all of `data`, failing with std::errc::timed_out when the peer has not taken it
    // within `timeout`.
    std::expected<void, std::error_code> write(std::string_view data,
                                               std::chrono::milliseconds timeout);
    // Whether something (or the end) arrived within `timeout`.
    std::expected<bool, std::error_code> wait_readable(std::chrono::milliseconds timeout);
    // The numeric host and the port of each end.
    HostPort peer() const;
    HostPort local() const;
    int native() const { return fd_; }
    // Ends the sending side only: the peer reads the end of what was written.
    void shutdown_write();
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
