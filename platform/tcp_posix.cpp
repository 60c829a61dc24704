/*
 * Turns host-and-port text into socket addresses, opens or accepts stream sockets and moves bytes
 * over them, with time limits built on poll. Text passes through parse_host_port to getaddrinfo,
 * whose results are copied into Address values as raw sockaddr bytes; connecting, test binding and
 * formatting hand those bytes back to the system. Connection and Listener each own one descriptor,
 * with -1 standing for none, so a move transfers it and destruction closes it. Connections made
 * here are left in blocking mode, which the untimed read and write count on.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/tcp.hpp"

namespace platform::tcp {

namespace {

// Reads errno, so it must run before another call can change it; listen_error, for one, takes the
// error before it closes its socket.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Port and address are stored in network byte order: port 4280 is 0x10B8 and lies in memory as 10
// B8 on every machine. Port 0 makes a later bind pick a free port.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits until `fd` is readable; false on time-out.
std::expected<bool, std::error_code> poll_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        // A positive result can also mean that the peer closed or that the socket failed; the recv
        // or accept that follows tells which.
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// Turns off Nagle's algorithm, so small writes need not wait for earlier data to be acknowledged.
// The result is ignored because a socket without the option still works, only with more delay.
void no_delay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// getaddrinfo numbers its errors apart from errno, so its codes need a category of their own;
// under the system category the same integer would yield an unrelated message.
class Resolver : public std::error_category {
  public:
    const char* name() const noexcept override { return "getaddrinfo"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

// Waits for a non-blocking connect to finish; its error, if any.
std::expected<void, std::error_code> finish_connect(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLOUT, 0};
    // Fixed once before the loop, so a wait resumed after a signal gets only the time that is
    // left.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 and giving up
        // early. Past the deadline the value is negative, which poll would take as no limit; the
        // clamp to 0 below prevents that.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        if (errno != EINTR) return std::unexpected(last_error());
    }
    // Writable only says that the attempt has ended, since a refused connection wakes poll too.
    // SO_ERROR holds the outcome, with 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return std::unexpected(last_error());
    if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
    return {};
}

}  // namespace

// Error codes refer to their category by address and compare by it, so every resolver error must
// use this one object, which is built on first use and lasts until the program ends.
const std::error_category& resolver_category() {
    static const Resolver category;
    return category;
}

// Accepts `host`, `host:port`, `[address]` and `[address]:port`. With a default of 80, `[::1]`
// gives host `::1` and port 80; without a default it fails. What stands between the brackets is
// not checked to be an IPv6 address, so a bad host shows up only when it is resolved.
std::expected<HostPort, std::string> parse_host_port(std::string_view text,
                                                     std::optional<std::uint16_t> default_port) {
    std::string_view host = text, port;
    bool has_port = false;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(std::string("the IPv6 address has no closing `]`"));
        // In `[::1]:4280` the bracket closes at index 4, so the host is the 3 characters from
        // index 1, `::1`, and the rest is `:4280`.
        host = text.substr(1, close - 1);
        auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::unexpected(std::string("a `:` and the port must follow the `]`"));
            port = rest.substr(1);
            has_port = true;
        }
        if (host.empty()) return std::unexpected(std::string("the host is missing"));
    } else {
        auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            // A second colon makes the text ambiguous: in `::1` the last part could be a port or a
            // piece of the address.
            if (text.find(':', colon + 1) != std::string_view::npos)
                return std::unexpected(
                    std::string("an IPv6 address is written in brackets, as in [::1]:4280"));
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            has_port = true;
        }
        if (host.empty()) return std::unexpected(std::string("the host is missing"));
    }
    HostPort where{std::string(host), 0};
    if (!has_port) {
        if (!default_port) return std::unexpected(std::string("the port is missing"));
        where.port = *default_port;
        return where;
    }
    // The default stands in only when there is no colon at all; `host:` is an error even with a
    // default.
    if (port.empty()) return std::unexpected(std::string("the port is missing"));
    unsigned long value = 0;
    for (char c : port) {
        // The range is checked after each digit, so the value never passes 655359 and cannot
        // overflow however long the text is. `65536` fails at its last digit, while leading zeros
        // are accepted: `0080` is 80.
        if (c < '0' || c > '9' ||
            (value = value * 10 + static_cast<unsigned long>(c - '0')) > 65535)
            return std::unexpected(std::string("the port is not a number from 0 to 65535"));
    }
    where.port = static_cast<std::uint16_t>(value);
    return where;
}

std::expected<std::vector<Address>, std::error_code> resolve(std::string_view host_and_port) {
    auto where = parse_host_port(host_and_port, 80);
    // The parser's message is dropped here; a caller who wants to show it has to call
    // parse_host_port directly.
    if (!where) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return resolve(*where);
}

std::expected<std::vector<Address>, std::error_code> resolve(const HostPort& where) {
    // With the port passed as decimal text, getaddrinfo fills it into each address it returns.
    std::string host = where.host, port = std::to_string(where.port);
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike. Naming the stream type keeps an address from being listed
    // again for datagram and raw sockets.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // EAI_SYSTEM means that the real reason is in errno; the other codes have meaning only in the
    // resolver's category.
    if (code == EAI_SYSTEM) return std::unexpected(last_error());
    if (code != 0) return std::unexpected(std::error_code(code, resolver_category()));
    // Frees the list on every way out, including an exception while the vector grows.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    std::vector<Address> addresses;
    // Keeps the order of getaddrinfo, which puts preferred addresses first. The bytes are copied
    // because the list is freed on return.
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        Address address;
        address.family = entry->ai_family;
        auto* bytes = reinterpret_cast<const std::byte*>(entry->ai_addr);
        address.bytes.assign(bytes, bytes + entry->ai_addrlen);
        addresses.push_back(std::move(address));
    }
    return addresses;
}

// NI_NUMERICHOST formats the address without a name lookup, so this does not wait for DNS. IPv6
// comes without brackets, as `::1`; a failure gives an empty string.
std::string numeric_host(const Address& address) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(address.bytes.data()),
                      static_cast<socklen_t>(address.bytes.size()), host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return {};
    return host;
}

// The bytes must hold a whole sockaddr_in or sockaddr_in6: the size is not checked, and any family
// but AF_INET6 is read as IPv4.
std::uint16_t port_of(const Address& address) {
    const auto* raw = reinterpret_cast<const sockaddr*>(address.bytes.data());
    if (raw->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(raw)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(raw)->sin_port);
}

// Tries the address with a throwaway socket that is bound, set listening and closed again. No
// error means that it worked at that moment; the port is not held afterwards, so a later bind can
// still fail.
std::optional<std::error_code> listen_error(const Address& address) {
    int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error();
    listener_options(fd);
    std::optional<std::error_code> error;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
               static_cast<socklen_t>(address.bytes.size())) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        error = last_error();
    ::close(fd);
    return error;
}

// Affects only a bind that comes later, so it has to be called between socket and bind.
void listener_options(int socket) {
    int on = 1;
    (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void widen_backlog(int socket) {
    (void)::listen(socket, SOMAXCONN);  // listening again only changes the queue's length
}

Connection::Connection(int fd) : fd_(fd) {}
// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
Connection::Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check a self-move would close the descriptor that it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}
Connection::~Connection() {
    close();
}

std::expected<Connection, std::error_code> Connection::connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    // Owns the descriptor from here on, so the early returns below close it.
    Connection connection(fd);
    sockaddr_in address = loopback_address(port);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    no_delay(fd);
    return connection;
}

std::expected<Connection, std::error_code> Connection::connect(const Address& address,
                                                               std::chrono::milliseconds timeout) {
    // Non-blocking only while connecting, because a blocking connect could not be held to the
    // timeout.
    int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(last_error());
    Connection connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                  static_cast<socklen_t>(address.bytes.size())) != 0) {
        // In both cases the attempt goes on in the background, so it is waited for instead of
        // being started again.
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
        auto done = finish_connect(fd, timeout);
        if (!done) return std::unexpected(done.error());
    }
    // Back to blocking mode, with the other flags kept. If the socket stayed non-blocking, the
    // untimed read would report a time-out whenever no data had arrived yet.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    no_delay(fd);
    return connection;
}

std::expected<std::size_t, std::error_code> Connection::read(std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        // On a blocking socket this is how the bound from set_read_timeout shows that it has run
        // out.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> Connection::set_read_timeout(
    std::optional<std::chrono::milliseconds> timeout) {
    // Left at zero when no timeout is given, which removes an earlier bound.
    timeval value{};
    if (timeout) {
        auto ms = std::max<long>(timeout->count(), 1);  // zero would mean no bound
        // 1500 ms becomes 1 s and 500000 µs; the microseconds part has to stay below a million.
        value.tv_sec = ms / 1000;
        value.tv_usec = (ms % 1000) * 1000;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(last_error());
    return {};
}

std::expected<std::size_t, std::error_code> Connection::read(std::span<char> buffer,
                                                             std::chrono::milliseconds timeout) {
    // Bounds this call alone by polling first; the socket's own receive timeout is not changed.
    auto ready = poll_readable(fd_, timeout);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::make_error_code(std::errc::timed_out));
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> Connection::write(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a peer that has gone into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // send may take only part of the data, so the loop goes on with the rest. After an error
        // the caller cannot tell how much was sent.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Takes over ownership, so the caller must not close the socket afterwards. Its mode and options
// stay as they are.
Connection Connection::adopt(int socket) {
    return Connection(socket);
}

std::expected<void, std::error_code> Connection::write(std::string_view data,
                                                       std::chrono::milliseconds timeout) {
    // One deadline covers the whole of the data, not each send.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
        // MSG_DONTWAIT makes just this call non-blocking. The deadline is looked at only once the
        // socket is full, so even a timeout of 0 sends what fits.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        pollfd entry{fd_, POLLOUT, 0};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        // Time that has run out counts as a poll time-out; a negative value passed to poll would
        // wait without end.
        int ready = left.count() <= 0 ? 0 : ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        if (ready < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<bool, std::error_code> Connection::wait_readable(std::chrono::milliseconds timeout) {
    return poll_readable(fd_, timeout);
}

namespace {

HostPort host_port(const sockaddr_storage& address, socklen_t length) {
    Address copy;
    copy.family = address.ss_family;
    auto* bytes = reinterpret_cast<const std::byte*>(&address);
    // Copies only the length that the system reported, not the whole storage, so the size passed
    // on to getnameinfo fits the address family.
    copy.bytes.assign(bytes, bytes + length);
    return {numeric_host(copy), port_of(copy)};
}

}  // namespace

HostPort Connection::peer() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A socket that is closed or not connected gives a default HostPort, not an error.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return host_port(address, length);
}

HostPort Connection::local() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return host_port(address, length);
}

// The peer reads the end of the stream while this side can still receive; the descriptor stays
// open until close.
void Connection::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Connection::close() {
    // The member becomes -1 before the call, so closing twice cannot hit a descriptor that has
    // since been reused under the same number.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Listener::Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
// The port is only copied: a moved-from listener still holds the number but no longer a socket.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}
Listener::~Listener() {
    close();
}

std::expected<Listener, std::error_code> Listener::loopback() {
    return loopback_port(0);
}

std::expected<Listener, std::error_code> Listener::loopback_port(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    Listener listener(fd, 0);
    // Connections of an earlier listener that linger in TIME_WAIT must not hold the port; a
    // socket that still listens on it does (never SO_REUSEPORT, which would share it).
    int on = 1;
    // Needed only for a fixed port; with port 0 the system picks a free one.
    if (port != 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(last_error());
    sockaddr_in address = loopback_address(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(last_error());
    // Goes in as the size of the buffer and comes back as the size of the address. Asking the
    // socket is the only way to learn the port when 0 was requested.
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(last_error());
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

std::expected<Connection, std::error_code> Listener::accept(std::chrono::milliseconds timeout) {
    auto ready = poll_readable(fd_, timeout);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::make_error_code(std::errc::timed_out));
    for (;;) {
        // Sets close-on-exec in the same step, so a child process started by another thread at
        // this moment does not inherit the connection.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            no_delay(fd);
            return Connection(fd);
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// Connections already accepted have descriptors of their own and stay open.
void Listener::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace platform::tcp
