#pragma once

#include <cstdint>

// What makes one open file stand for another, for the platform's own use on descriptors: its
// owner, group, permission bits and extended attributes (ACLs among them).
namespace platform::file_identity {

// Gives the file `to` the owner `uid`, the group `gid` and then the permission bits `mode`
// (giving an owner clears set-id bits, so the bits come after): false unless it has all three.
bool give_owner(int to, std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);

// Gives the file `to` exactly the extended attributes of `from`, removing those it has that
// `from` lacks (a folder's default ACL passed on to it): false when any could not be read, set
// or removed. A file system without attributes has none to give.
bool copy_attributes(int from, int to);

}  // namespace platform::file_identity
