/*
 * Reads and changes file properties through direct Linux calls, so that tests can compare a file
 * before and after a write. Reading and setting attributes act on a final link itself, as does
 * changing the owner, while `set_mode` follows it. Failures surface as an error code, false, or
 * empty or zeroed results, and `set_owner` and `set_mode` drop them.
 */
#include "platform/tests/file_facts.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace platform::tests {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Appends the lowest byte first whatever the host's byte order: 0x0102 in 2 bytes becomes 02 01.
void little_endian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

FileFacts facts(const std::filesystem::path& path) {
    struct stat st {};
    // A path that cannot be examined yields all zeros, which compares equal to another failed
    // lookup.
    if (::lstat(path.c_str(), &st) != 0) return {};
    // The mask drops the file type: 0100644 becomes 0644.
    return FileFacts{st.st_uid, st.st_gid, static_cast<std::uint32_t>(st.st_mode & 07777),
                     st.st_ino, st.st_nlink};
}

void set_owner(const std::filesystem::path& path, std::uint32_t uid, std::uint32_t gid) {
    (void)::lchown(path.c_str(), uid, gid);
}

void set_mode(const std::filesystem::path& path, std::uint32_t mode) {
    (void)::chmod(path.c_str(), mode);
}

bool make_fifo(const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

bool make_device(const std::filesystem::path& path, std::uint32_t major, std::uint32_t minor) {
    return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(major, minor)) == 0;
}

std::expected<void, std::error_code> set_attribute(const std::filesystem::path& path,
                                                   const std::string& name,
                                                   std::string_view value) {
    // Flags of 0 create the attribute or replace an existing one.
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        return std::unexpected(last_error());
    return {};
}

std::map<std::string, std::string> attributes(const std::filesystem::path& path) {
    std::map<std::string, std::string> result;
    // 64 KiB is the largest name list, and the largest single value, that Linux returns.
    std::string names(64 * 1024, '\0');
    ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size <= 0) return result;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        // The list is names each ended by a NUL, so the next one starts one byte past this name's
        // length.
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(64 * 1024, '\0');
        ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        result.emplace(std::move(name), std::move(value));
    }
    return result;
}

std::string acl_granting(std::uint32_t uid) {
    // The kernel's form: a version, then (tag, permissions, id) for each entry in tag order.
    constexpr std::uint64_t none = 0xffffffff;
    std::string value;
    little_endian(value, 2, 4);
    // For uid 1000 the named user's entry is 02 00 06 00 e8 03 00 00; the whole value is 4 + 5 * 8
    // = 44 bytes.
    auto entry = [&](std::uint64_t tag, std::uint64_t permissions, std::uint64_t id) {
        little_endian(value, tag, 2);
        little_endian(value, permissions, 2);
        little_endian(value, id, 4);
    };
    entry(0x01, 6, none);  // the owner
    entry(0x02, 6, uid);   // the named user
    entry(0x04, 4, none);  // the owning group
    entry(0x10, 6, none);  // the mask
    entry(0x20, 4, none);  // others
    return value;
}

bool privileged() {
    return ::geteuid() == 0;
}

}  // namespace platform::tests
