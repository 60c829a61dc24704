#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

#include "platform/file_identity.hpp"
#include "platform/file_replace.hpp"

namespace platform::file_io {

namespace {

constexpr std::string_view letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t random_length = 6;
// A leftover that changed more recently may belong to a writer that is just starting.
constexpr time_t leftover_age = 60;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::unexpected<ReplaceFailure> failed(std::error_code error) {
    return std::unexpected(ReplaceFailure{error, std::nullopt, false});
}

std::unexpected<ReplaceFailure> failed_now() {
    return failed(last_error());
}

// What the temporary files of `name` are called up to their random letters, short enough that a
// long name still leaves room for them.
std::string temp_prefix(std::string_view name) {
    constexpr std::string_view tag = ".korvel-";
    std::size_t room = NAME_MAX - random_length - tag.size() - 1;
    return "." + std::string(name.substr(0, room)) + std::string(tag);
}

bool is_temp_of(std::string_view entry, std::string_view prefix) {
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + random_length) return false;
    return entry.substr(prefix.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Removes the temporary files of the name that a crash left: ones that no process holds locked
// and that have not changed for a while. Any failure just leaves them.
void remove_leftovers(int folder, std::string_view prefix) {
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_of(entry->d_name, prefix)) continue;
        int fd = ::openat(folder, entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_mtim.tv_sec + leftover_age < now && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::expected<void, std::error_code> pwrite_all(int fd, std::string_view content,
                                                std::uint64_t offset) {
    while (!content.empty()) {
        ssize_t written = ::pwrite(fd, content.data(), content.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        content.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

// The whole content of the open file, read from its start.
std::optional<std::string> read_whole(int fd) {
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Gives the file exactly `content`, flushed.
std::expected<void, std::error_code> put(int fd, std::string_view content) {
    if (auto written = pwrite_all(fd, content, 0); !written) return written;
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        return std::unexpected(last_error());
    if (::fsync(fd) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

std::string_view describe(InPlace reason) {
    switch (reason) {
        case InPlace::NoNewFile:
            return "its folder takes no new file";
        case InPlace::OtherLinks:
            return "it has other links";
        case InPlace::Owner:
            return "a new file could not get its owner, group and mode";
        case InPlace::Attributes:
            return "a new file could not get its extended attributes";
        case InPlace::RenameRefused:
            return "its folder refused to have it replaced";
    }
    return "";
}

std::expected<Replacement, ReplaceFailure> Replacement::begin(
    const Folder& folder, const std::filesystem::path& name,
    std::optional<std::filesystem::perms> permissions, bool over_link) {
    if (name.native().find('\0') != std::string::npos || name.empty())
        return failed(std::make_error_code(std::errc::invalid_argument));
    Replacement r;
    r.name_ = name.native();
    r.permissions_ = permissions;
    r.folder_ = ::fcntl(folder.fd_, F_DUPFD_CLOEXEC, 0);
    if (r.folder_ < 0) return failed_now();

    struct stat st {};
    int found = ::fstatat(r.folder_, r.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (found == 0 && S_ISLNK(st.st_mode)) {
        if (!over_link)
            return failed(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        r.over_link_ = true;
    } else if (found == 0) {
        if (S_ISDIR(st.st_mode)) return failed(std::make_error_code(std::errc::is_a_directory));
        // Read and write where it may, to keep the old content; write alone otherwise. Either
        // way a file that cannot be written is refused before anything else happens.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        r.target_ = ::openat(r.folder_, r.name_.c_str(), O_RDWR | flags);
        if (r.target_ < 0 && errno == EACCES)
            r.target_ = ::openat(r.folder_, r.name_.c_str(), O_WRONLY | flags);
        if (r.target_ < 0) return failed_now();
        if (::fstat(r.target_, &st) != 0) return failed_now();
        if (!S_ISREG(st.st_mode)) return failed(std::make_error_code(std::errc::invalid_argument));
        r.uid_ = st.st_uid;
        r.gid_ = st.st_gid;
        r.mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failed_now();
    }

    auto prefix = temp_prefix(r.name_);
    remove_leftovers(r.folder_, prefix);
    // A replaced file's content is never readable by more users than the file's.
    mode_t mode = r.replaces() || permissions ? 0600 : 0666;
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100 && r.temp_ < 0; ++attempt) {
        std::string candidate = prefix;
        for (std::size_t i = 0; i < random_length; ++i)
            candidate += letters[pick(random)];
        r.temp_ = ::openat(r.folder_, candidate.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (r.temp_ >= 0) {
            r.temp_name_ = std::move(candidate);
            // Held while it is in use, so that no other write takes it for a leftover.
            (void)::flock(r.temp_, LOCK_EX | LOCK_NB);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (r.temp_ >= 0) return r;
    if (errno == EEXIST) return failed(std::make_error_code(std::errc::file_exists));
    if (!r.replaces() || (errno != EACCES && errno != EPERM)) return failed_now();
    // The file itself takes the content, its old content kept to put back.
    r.direct_ = InPlace::NoNewFile;
    r.old_ = read_whole(r.target_);
    return r;
}

Replacement::Replacement(Replacement&& other) noexcept {
    *this = std::move(other);
}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::exchange(other.folder_, -1);
        target_ = std::exchange(other.target_, -1);
        temp_ = std::exchange(other.temp_, -1);
        name_ = std::move(other.name_);
        temp_name_ = std::exchange(other.temp_name_, {});
        permissions_ = other.permissions_;
        over_link_ = other.over_link_;
        direct_ = std::exchange(other.direct_, std::nullopt);
        old_ = std::exchange(other.old_, std::nullopt);
        written_ = other.written_;
        uid_ = other.uid_;
        gid_ = other.gid_;
        mode_ = other.mode_;
    }
    return *this;
}

Replacement::~Replacement() {
    release();
}

void Replacement::release() {
    // Content written straight into the file goes back to what it was.
    if (direct_ && written_ > 0 && old_) (void)put(target_, *old_);
    direct_.reset();
    if (temp_ >= 0) ::close(std::exchange(temp_, -1));
    if (!temp_name_.empty()) ::unlinkat(folder_, temp_name_.c_str(), 0);
    temp_name_.clear();
    if (target_ >= 0) ::close(std::exchange(target_, -1));
    if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

std::expected<void, ReplaceFailure> Replacement::write(std::string_view piece) {
    if (temp_ >= 0) {
        while (!piece.empty()) {
            ssize_t written = ::write(temp_, piece.data(), piece.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return failed_now();
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }
    auto written = pwrite_all(target_, piece, written_);
    written_ += piece.size();
    if (written) return {};
    auto reason = *std::exchange(direct_, std::nullopt);  // nothing more to put back after this
    bool restored = old_ && put(target_, *old_);
    return std::unexpected(ReplaceFailure{written.error(), reason, restored});
}

std::expected<void, ReplaceFailure> Replacement::commit() {
    if (direct_) return commit_in_place(*direct_);
    if (!replaces()) return commit_new();
    struct stat st {};
    if (::fstat(target_, &st) != 0) return failed_now();
    if (st.st_nlink > 1) return commit_in_place(InPlace::OtherLinks);
    if (auto refused = give_identity()) return commit_in_place(*refused);
    if (::fsync(temp_) != 0) return failed_now();
    if (::renameat(folder_, temp_name_.c_str(), folder_, name_.c_str()) != 0) {
        if (errno == EPERM || errno == EACCES) return commit_in_place(InPlace::RenameRefused);
        return failed_now();
    }
    temp_name_.clear();
    release();
    return {};
}

std::optional<InPlace> Replacement::give_identity() {
    // Owner and bits first: giving an owner clears attributes such as file capabilities.
    if (!file_identity::give_owner(temp_, uid_, gid_, mode_)) return InPlace::Owner;
    if (!file_identity::copy_attributes(target_, temp_)) return InPlace::Attributes;
    if (permissions_ && ::fchmod(temp_, static_cast<mode_t>(*permissions_) & 07777) != 0)
        return InPlace::Owner;
    return std::nullopt;
}

std::expected<void, ReplaceFailure> Replacement::commit_new() {
    if (permissions_ && ::fchmod(temp_, static_cast<mode_t>(*permissions_) & 07777) != 0)
        return failed_now();
    if (::fsync(temp_) != 0) return failed_now();
    // Never over a file that appeared meanwhile.
    unsigned flags = over_link_ ? 0 : RENAME_NOREPLACE;
    if (::renameat2(folder_, temp_name_.c_str(), folder_, name_.c_str(), flags) != 0)
        return failed_now();
    temp_name_.clear();
    release();
    return {};
}

std::expected<void, ReplaceFailure> Replacement::commit_in_place(InPlace reason) {
    auto fail = [&](std::error_code error) {
        bool restored = old_ && put(target_, *old_);
        direct_.reset();
        return std::unexpected(ReplaceFailure{error, reason, restored});
    };
    if (!direct_) {
        // The whole new content is in the temporary file: it is copied over the old.
        old_ = read_whole(target_);
        direct_ = reason;
        char buffer[64 * 1024];
        for (;;) {
            ssize_t got = ::pread(temp_, buffer, sizeof buffer, static_cast<off_t>(written_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(last_error());
            if (got == 0) break;
            if (auto put_piece = pwrite_all(target_, std::string_view(buffer, got), written_);
                !put_piece) {
                written_ += static_cast<std::uint64_t>(got);
                return fail(put_piece.error());
            }
            written_ += static_cast<std::uint64_t>(got);
        }
    }
    if (::ftruncate(target_, static_cast<off_t>(written_)) != 0) return fail(last_error());
    if (permissions_ && ::fchmod(target_, static_cast<mode_t>(*permissions_) & 07777) != 0)
        return fail(last_error());
    if (::fsync(target_) != 0) return fail(last_error());
    direct_.reset();
    release();
    return {};
}

}  // namespace platform::file_io
