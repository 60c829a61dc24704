#pragma once

#include <cstdint>
#include <optional>

// Who is at the other end of a connection made on this machine: the kernel's socket diagnostics
// name the user that owns the peer's socket.
namespace platform::socket_owner {

// The user id of the process's own effective user.
std::uint32_t own_user();

// The user that owns the socket at the other end of the connected TCP socket `fd`, when that
// socket is on this machine and the system tells (Linux's NETLINK_SOCK_DIAG); nothing otherwise.
std::optional<std::uint32_t> peer_owner(int fd);

}  // namespace platform::socket_owner
