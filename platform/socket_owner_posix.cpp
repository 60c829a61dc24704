#include "platform/socket_owner.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <cerrno>
#include <cstring>

namespace platform::socket_owner {

std::uint32_t own_user() {
    return static_cast<std::uint32_t>(::geteuid());
}

#ifdef __linux__

namespace {

// The kernel's state of a request socket, which the C library does not name.
constexpr unsigned tcp_new_syn_recv = 12;

// Closes the descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The address and port of a socket address in the form of the diagnostics' ids.
bool fill(const sockaddr_storage& address, __be32 (&bytes)[4], __be16& port) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(bytes, &v4.sin_addr, sizeof v4.sin_addr);
        port = v4.sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes, &v6.sin6_addr, sizeof v6.sin6_addr);
        port = v6.sin6_port;
        return true;
    }
    return false;
}

}  // namespace

std::expected<std::optional<std::uint32_t>, std::error_code> peer_owner(int fd) {
    auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.ss_family != peer.ss_family)
        return std::nullopt;

    // The peer's socket is the one whose own end is our peer's address and whose other end is
    // ours.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(peer.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!fill(peer, message.request.id.idiag_src, message.request.id.idiag_sport) ||
        !fill(local, message.request.id.idiag_dst, message.request.id.idiag_dport))
        return std::nullopt;

    Descriptor diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0) {
        // A system without socket diagnostics cannot tell; one out of resources cannot now.
        if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) return std::nullopt;
        return failed();
    }
    // The kernel answers at once; a bound on the wait keeps a failing system from stalling.
    timeval patience{1, 0};
    (void)::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return failed();

    alignas(nlmsghdr) char buffer[8192];
    ssize_t n = ::recv(diag.fd, buffer, sizeof buffer, 0);
    if (n < 0) return failed();
    if (n == 0) return std::nullopt;
    auto length = static_cast<std::size_t>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // an error, or the end: no such socket
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // Only the socket asked for answers, but its addresses are checked all the same.
        std::size_t bytes = peer.ss_family == AF_INET ? 4 : 16;
        if (found->id.idiag_sport != message.request.id.idiag_sport ||
            found->id.idiag_dport != message.request.id.idiag_dport ||
            std::memcmp(found->id.idiag_src, message.request.id.idiag_src, bytes) != 0 ||
            std::memcmp(found->id.idiag_dst, message.request.id.idiag_dst, bytes) != 0)
            continue;
        // Only a socket that a process still holds names its user: one in time-wait, a request
        // not yet accepted, or an orphan that its process has closed has no inode, and the
        // system reports user 0 for the first two.
        if (found->idiag_inode == 0 || found->idiag_state == TCP_TIME_WAIT ||
            found->idiag_state == tcp_new_syn_recv || found->idiag_state == TCP_SYN_RECV ||
            found->idiag_state == TCP_CLOSE)
            return std::nullopt;
        return found->idiag_uid;
    }
    return std::nullopt;
}

#else

std::expected<std::optional<std::uint32_t>, std::error_code> peer_owner(int) {
    return std::nullopt;
}

#endif

std::expected<bool, std::error_code> peer_is_own_user(int fd) {
    auto owner = peer_owner(fd);
    if (!owner) return std::unexpected(owner.error());
    return *owner == own_user();
}

}  // namespace platform::socket_owner
