/*
 * Wraps accept, recv and send so that an event loop can try a call and go back to waiting when
 * would_block recognises the error. Listener::listen binds the socket, reads back its port and
 * opens a spare descriptor on /dev/null; accept turns queued connections into Sockets. When
 * out_of_descriptors applies, accept_spared gives up the spare to make room for one connection,
 * and keep_spare reserves the place again after that Socket is closed. Both classes use -1 for no
 * descriptor, which makes moved-from objects and repeated closes harmless.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/tcp_server.hpp"

namespace platform::tcp_server {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

// Comparing with std::errc maps the system's errno value to the portable condition, so codes from
// last_error match.
bool would_block(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block;
}

bool out_of_descriptors(const std::error_code& error) {
    return error == std::errc::too_many_files_open ||
           error == std::errc::too_many_files_open_in_system;
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}
Socket::~Socket() {
    close();
}

std::expected<std::size_t, std::error_code> Socket::read(std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> Socket::write(std::string_view data) {
    for (;;) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // May be less than data.size(); the caller keeps the rest and tries again once the socket
        // is writable.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

void Socket::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<Listener, std::error_code> Listener::listen(const tcp::Address& address) {
    int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(last_error());
    // Owns the descriptor before anything else can fail; the port is filled in below.
    Listener listener(fd, 0);
    tcp::listener_options(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
               static_cast<socklen_t>(address.bytes.size())) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(last_error());
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return std::unexpected(last_error());
    if (bound.ss_family == AF_INET6)
        listener.port_ = ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    else
        listener.port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    (void)listener.keep_spare();
    return listener;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spare_(std::exchange(other.spare_, -1)),
      port_(other.port_) {}
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        spare_ = std::exchange(other.spare_, -1);
        port_ = other.port_;
    }
    return *this;
}
Listener::~Listener() {
    close();
}

std::expected<Socket, std::error_code> Listener::accept() {
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // asked for here.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            int on = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return Socket(fd);
        }
        // ECONNABORTED concerns one client that gave up while queued, so the loop moves on to the
        // next.
        if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(last_error());
    }
}

std::expected<Socket, std::error_code> Listener::accept_spared() {
    // Without a spare, one is opened first; if that fails too, the error is the one from open.
    if (spare_ < 0 && !keep_spare()) return std::unexpected(last_error());
    ::close(spare_);
    // Stays empty even if the accept below fails, until keep_spare fills it again.
    spare_ = -1;
    return accept();
}

bool Listener::keep_spare() {
    // The file is never read: it only occupies a place in the descriptor table. With a spare
    // already held, nothing is opened.
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return spare_ >= 0;
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    if (spare_ >= 0) ::close(spare_);
    fd_ = -1;
    spare_ = -1;
}

}  // namespace platform::tcp_server
