#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

// Who is at the other end of a connection made on this machine: the kernel's socket diagnostics
// name the user that owns the peer's socket.
namespace platform::socket_owner {

// The user id of the process's own effective user.
std::uint32_t own_user();

// The user that owns the socket at the other end of the connected TCP socket `fd`, when that
// socket is on this machine, still held open by a process, and the system tells (Linux's
// NETLINK_SOCK_DIAG); nothing otherwise. A peer that has closed already (time-wait, or an
// orphaned socket still closing) or that is not yet accepted names no owner: the system reports
// user 0 for it, which would be root's. Fails when the question cannot be asked for lack of
// resources (descriptors, memory), which says nothing about the peer.
std::expected<std::optional<std::uint32_t>, std::error_code> peer_owner(int fd);

// Whether the peer of the connected TCP socket `fd` is a process of this process's effective
// user: the one check of every listener that serves its own user only. A peer that `peer_owner`
// names no owner for is a stranger; fails as `peer_owner` does.
std::expected<bool, std::error_code> peer_is_own_user(int fd);

}  // namespace platform::socket_owner
