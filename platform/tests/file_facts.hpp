#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

// For tests of what a write does to a file beyond its content: who owns it, which inode it is,
// how many links it has, and its extended attributes.
namespace platform::tests {

struct FileFacts {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t mode = 0;  // permission bits with the set-id and sticky bits
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    auto operator<=>(const FileFacts&) const = default;
};

// The facts of the path itself (a final link is not followed).
FileFacts facts(const std::filesystem::path& path);

// Gives the path an owner and group, or the permission bits (with set-id and sticky bits).
void set_owner(const std::filesystem::path& path, std::uint32_t uid, std::uint32_t gid);
void set_mode(const std::filesystem::path& path, std::uint32_t mode);

// Makes a FIFO, or a character device with the numbers given (only root may), at the path;
// false when it could not.
bool make_fifo(const std::filesystem::path& path);
bool make_device(const std::filesystem::path& path, std::uint32_t major, std::uint32_t minor);

// Sets one extended attribute; fails where the file system keeps none (ENOTSUP).
std::expected<void, std::error_code> set_attribute(const std::filesystem::path& path,
                                                   const std::string& name, std::string_view value);
// Every extended attribute of the path, by name.
std::map<std::string, std::string> attributes(const std::filesystem::path& path);

// The value of `system.posix_acl_access` granting the user `uid` read and write besides the
// owner's read and write, the group's and others' read: the ACL user::rw-,user:<uid>:rw-,
// group::r--,mask::rw-,other::r--.
std::string acl_granting(std::uint32_t uid);

// Whether this process may act for every user (it may give files away).
bool privileged();

}  // namespace platform::tests
