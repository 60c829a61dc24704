/*
 * Carries ownership, mode bits and extended attributes over to an open file, working on
 * descriptors throughout. Copying attributes lists the names on both files, removes the surplus
 * ones from the target, then reads and sets each source value. The first failing call ends the
 * work with false, and changes made before it stay.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.hpp"

namespace platform::file_identity {

namespace {

// The attribute names of the file; an empty list where the file system keeps none, nothing
// when they cannot be listed.
std::optional<std::vector<std::string>> names(int fd) {
    std::string buffer;
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return std::vector<std::string>{};
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(size));
        size = ::flistxattr(fd, buffer.data(), buffer.size());
        if (size < 0 && errno == ERANGE) continue;  // more appeared meanwhile
        if (size < 0) return std::nullopt;
        // The list may have shrunk between the two calls, so the buffer is cut to what the second
        // one wrote.
        buffer.resize(static_cast<std::size_t>(size));
        break;
    }
    std::vector<std::string> result;
    // Names lie end to end, each closed by NUL: "user.a\0user.b\0" gives one at 0 to 6, then the
    // next from 7.
    for (std::size_t at = 0; at < buffer.size();) {
        auto end = buffer.find('\0', at);
        if (end == std::string::npos) end = buffer.size();
        if (end > at) result.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

// Asks for the size first, then reads, starting over when the value grew in between. An attribute
// removed since it was listed gives none, which makes the whole copy fail.
std::optional<std::string> value(int fd, const std::string& name) {
    std::string buffer;
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(size));
        size = ::fgetxattr(fd, name.c_str(), buffer.data(), buffer.size());
        if (size < 0 && errno == ERANGE) continue;
        if (size < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(size));
        return buffer;
    }
}

}  // namespace

bool give_owner(int to, std::uint32_t uid, std::uint32_t gid, std::uint32_t mode) {
    struct stat st {};
    if (::fstat(to, &st) != 0) return false;
    // An id of -1 tells fchown to leave that one alone: for a file owned 1000:1000 and a wanted
    // 1000:50, only the group is passed.
    if ((st.st_uid != uid || st.st_gid != gid) &&
        ::fchown(to, st.st_uid == uid ? static_cast<uid_t>(-1) : uid,
                 st.st_gid == gid ? static_cast<gid_t>(-1) : gid) != 0)
        return false;
    if (::fchmod(to, mode & 07777) != 0) return false;
    // A set-group-ID bit is dropped silently where the group is not one of the caller's.
    return ::fstat(to, &st) == 0 && st.st_uid == uid && st.st_gid == gid &&
           (st.st_mode & 07777) == (mode & 07777);
}

bool copy_attributes(int from, int to) {
    auto wanted = names(from);
    auto present = names(to);
    if (!wanted || !present) return false;
    for (const auto& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) continue;
        if (::fremovexattr(to, name.c_str()) != 0) return false;
    }
    for (const auto& name : *wanted) {
        auto bytes = value(from, name);
        if (!bytes || ::fsetxattr(to, name.c_str(), bytes->data(), bytes->size(), 0) != 0)
            return false;
    }
    return true;
}

}  // namespace platform::file_identity
