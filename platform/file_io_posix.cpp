/*
 * Reads, writes, lists and renames files through POSIX and Linux calls, handing failures back as
 * error codes made from errno. Reader, Folder and TempFile own descriptors, which moves pass on
 * and destructors close. A Folder is reached without following links, and its descriptor then
 * anchors lookups and temporary files made in it. A TempFile is created, written, optionally given
 * permissions and synced, then renamed; until a rename succeeds, its destructor deletes it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>

#include "platform/file_io.hpp"

namespace platform::file_io {

namespace {

// Must run before another call can change errno, hence the results saved ahead of close or
// unlinkat below.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A name holding NUL would reach the system cut there, naming another entry: it is refused.
bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

std::unexpected<std::error_code> invalid_name() {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
}

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISLNK(mode)) return Kind::Symlink;
    return Kind::Other;
}

// write may take less than offered: of 10 bytes with 4 taken, the next round offers the other 6.
// EINTR means nothing was taken, so the same piece is retried. Empty content succeeds without a
// system call.
std::expected<void, std::error_code> write_fd(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Metadata metadata_of(const struct stat& st) {
    Metadata result;
    result.kind = kind_of(st.st_mode);
    result.size = static_cast<std::uint64_t>(st.st_size);
    // Keeps the set-ID and sticky bits and drops the file type: 0100644 gives 0644.
    result.permissions = static_cast<std::filesystem::perms>(st.st_mode & 07777);
    auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    result.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    return result;
}

// Opens the file for writing, never following a final link; `flags` adds to that.
std::expected<void, std::error_code> write_entry(int folder, const char* name, int flags,
                                                 std::string_view content) {
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting. O_TRUNC empties an
    // existing file here, so a later error leaves it short. The mode 0666, less the umask, matters
    // only when `flags` holds O_CREAT.
    int fd =
        ::openat(folder, name,
                 O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags, 0666);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_fd(fd, content);
    // close runs either way, but its error counts only when the write succeeded: the first error
    // is reported.
    if (::close(fd) != 0 && written) return std::unexpected(last_error());
    return written;
}

}  // namespace

std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& path, bool follow) {
    if (holds_nul(path)) return invalid_name();
    struct stat st {};
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::unexpected(last_error());
    return metadata_of(st);
}

// O_NONBLOCK keeps the open from waiting for a writer on a FIFO. `adopt` then takes over the
// descriptor and gives an empty optional for anything but a regular file, judging what was really
// opened.
std::expected<std::optional<Reader>, std::error_code> Reader::open_with(
    const std::filesystem::path& path, int flags) {
    if (holds_nul(path)) return invalid_name();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) return std::unexpected(last_error());
    return adopt(fd);
}

std::expected<std::optional<Reader>, std::error_code> Reader::open(
    const std::filesystem::path& path) {
    return open_with(path, 0);
}

std::expected<std::optional<Reader>, std::error_code> Reader::open_entry(
    const std::filesystem::path& path) {
    return open_with(path, O_NOFOLLOW);
}

Reader::Reader(Reader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), owned_(other.owned_) {}

Reader& Reader::operator=(Reader&& other) noexcept {
    // Without this test, assigning a Reader to itself would close the descriptor and keep its
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        owned_ = other.owned_;
    }
    return *this;
}

Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::error_code> Reader::read_all() {
    // Read straight into the text, sized for the file as it was opened and one byte more, so
    // that the read which finds the end needs no more room.
    std::string content;
    // A 100-byte file gets room for 101: the first read brings 100, the second returns 0 and ends
    // the loop. The extra byte also keeps the first read from asking for 0 bytes when the size is
    // 0, which would pass for the end.
    std::size_t room = static_cast<std::size_t>(size_) + 1;
    while (true) {
        std::size_t filled = content.size();
        std::error_code error;
        bool end = false;
        // The callback must return the new length, so an error is carried out through a variable
        // and `filled` returned, which leaves unwritten bytes out of the text.
        content.resize_and_overwrite(filled + room, [&](char* data, std::size_t) {
            ssize_t got;
            do {
                got = ::read(fd_, data + filled, room);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                error = last_error();
                return filled;
            }
            end = got == 0;
            return filled + static_cast<std::size_t>(got);
        });
        if (error) return std::unexpected(error);
        if (end) break;
        // On in the room that is left, else in more (the file grew).
        room =
            content.capacity() > content.size() ? content.capacity() - content.size() : 64 * 1024;
    }
    return content;
}

// Stops at `limit` without looking further, so a result of exactly that length does not tell
// whether the file goes on.
std::expected<std::string, std::error_code> Reader::read_up_to(std::size_t limit) {
    // Room for the file as it was opened and one byte more, grown only when more comes: a
    // large limit costs nothing on a small file.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_ + 1));
    std::string content(room, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        // Reached when the buffer is full: a 3-byte file starts with 4 bytes, and if it has
        // outgrown them the next size is 2 * 4 + 4096 = 4104, or `limit` if less.
        if (filled == content.size()) content.resize(std::min(limit, 2 * content.size() + 4096));
        ssize_t got = ::read(fd_, content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

// Reads on from the current position; a count below the buffer's size means the end was met.
std::expected<std::size_t, std::error_code> Reader::read_into(std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t got = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// An offset above off_t's maximum would turn negative in the cast, so it is refused first.
std::expected<void, std::error_code> Reader::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(last_error());
    return {};
}

// Opens without O_CREAT or O_TRUNC: a missing file is an error and an existing one keeps its
// content.
std::expected<void, std::error_code> probe_writable(const std::filesystem::path& path) {
    if (holds_nul(path)) return invalid_name();
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(last_error());
    ::close(fd);
    return {};
}

std::expected<void, std::error_code> write_all(const std::filesystem::path& path,
                                               std::string_view content) {
    if (holds_nul(path)) return invalid_name();
    return write_entry(AT_FDCWD, path.c_str(), O_CREAT, content);
}

// Opens one name at a time, relative to the folder before it: for `/a/b` first `/`, then `a`, then
// `b`. O_NOFOLLOW guards only the last name of a call, so one open of the whole path would follow
// links in the middle.
std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
    if (holds_nul(path)) return invalid_name();
    // O_PATH needs no permission on the folders themselves, as a path lookup needs none.
    constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.is_absolute() ? "/" : ".", flags);
    if (fd < 0) return std::unexpected(last_error());
    for (const auto& name : path.relative_path()) {
        if (name.empty() || name == ".") continue;
        int next = ::openat(fd, name.c_str(), flags);
        // Saved at once, as fstatat and close may change errno; used only when `next` is negative.
        auto error = last_error();
        // With O_PATH a link is refused as no folder; it is told apart by its own kind.
        struct stat st {};
        if (next < 0 && errno == ENOTDIR &&
            ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        ::close(fd);
        if (next < 0) return std::unexpected(error);
        fd = next;
    }
    return Folder(fd, path);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Metadata, std::error_code> Folder::metadata(const std::filesystem::path& name) const {
    if (holds_nul(name)) return invalid_name();
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_error());
    return metadata_of(st);
}

namespace {

std::optional<Kind> listed_kind(unsigned char type) {
    switch (type) {
        case DT_REG:
            return Kind::File;
        case DT_DIR:
            return Kind::Directory;
        case DT_LNK:
            return Kind::Symlink;
        case DT_UNKNOWN:
            return std::nullopt;
        default:
            return Kind::Other;
    }
}

}  // namespace

std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(
    const std::filesystem::path& directory) {
    if (holds_nul(directory)) return invalid_name();
    // opendir opens close-on-exec in one call, where fdopendir would set the flag in a second.
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return std::unexpected(last_error());
    int fd = ::dirfd(listing);
    std::vector<DirectoryEntry> entries;
    std::error_code failure;
    while (true) {
        // readdir returns null both at the end and on failure; errno, cleared beforehand, tells
        // them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) failure = last_error();
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The name is copied because the next readdir may overwrite `entry`.
        DirectoryEntry& listed = entries.emplace_back(DirectoryEntry{std::string(name)});
        if (auto kind = listed_kind(entry->d_type)) {
            listed.kind = *kind;
            continue;
        }
        // Needed only when the type is unknown. An entry that cannot be examined stays listed with
        // its own error instead of failing the whole listing.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            listed.kind = kind_of(st.st_mode);
        else
            listed.error = last_error();
    }
    ::closedir(listing);
    if (failure) return std::unexpected(failure);
    return entries;
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return invalid_name();
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

// mkostemps replaces the six X in place and finds them by the suffix length: prefix `a` and suffix
// `.txt` give `aXXXXXX.txt`, with 4 passed.
std::expected<TempFile, std::error_code> TempFile::create(const std::filesystem::path& directory,
                                                          std::string_view prefix,
                                                          std::string_view suffix) {
    if (holds_nul(directory)) return invalid_name();
    std::string name = (directory / std::string(prefix)).native();
    name += "XXXXXX";
    name += suffix;
    int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::filesystem::path path(std::move(name));
    // AT_FDCWD with the whole path as name lets release and the renames treat this file like one
    // made in a Folder.
    return TempFile(fd, AT_FDCWD, path, path);
}

std::expected<TempFile, std::error_code> TempFile::create(const Folder& folder,
                                                          std::string_view prefix,
                                                          std::string_view suffix,
                                                          std::filesystem::perms mode) {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name += letters[pick(random)];
        name += suffix;
        // O_EXCL fails if the name exists, even as a link, so no existing file is taken over;
        // EEXIST leads to another name.
        int fd =
            ::openat(folder.fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode) & 07777);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        // A copy of the folder's descriptor lets the file be renamed or deleted after the Folder
        // is gone.
        int dir = ::fcntl(folder.fd_, F_DUPFD_CLOEXEC, 0);
        if (dir < 0) {
            // No TempFile exists yet to clean up, so the new file is deleted and closed here.
            auto error = last_error();
            ::unlinkat(folder.fd_, name.c_str(), 0);
            ::close(fd);
            return std::unexpected(error);
        }
        return TempFile(fd, dir, folder.path_ / name, name);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Exchanging leaves the source's name surely empty, which a plain move does not promise; a name
// left there would make its release delete the file.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, AT_FDCWD)),
      path_(std::exchange(other.path_, {})),
      name_(std::exchange(other.name_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::exchange(other.folder_, AT_FDCWD);
        path_ = std::exchange(other.path_, {});
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

TempFile::~TempFile() {
    release();
}

// Deleting needs `folder_`, so that is closed last; AT_FDCWD is negative and is not closed. An
// empty name means the file was renamed or moved away. The reset fields make a second call do
// nothing.
void TempFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    name_.clear();
    path_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = AT_FDCWD;
}

std::expected<void, std::error_code> TempFile::write(std::string_view content) {
    return write_fd(fd_, content);
}

std::expected<void, std::error_code> TempFile::set_permissions(std::filesystem::perms permissions) {
    if (::fchmod(fd_, static_cast<mode_t>(permissions) & 07777) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> TempFile::sync() {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
}

// Closes first, so that a write error reported by close stops the rename and leaves the target
// untouched. A relative `target` is looked up from `folder_`. On failure the name is kept, so the
// destructor still deletes the file.
std::expected<void, std::error_code> TempFile::rename_to(const std::filesystem::path& target) {
    if (holds_nul(target)) return invalid_name();
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0)
        return std::unexpected(last_error());
    name_.clear();
    return {};
}

// The kernel checks and renames in one step: an existing `to` gives EEXIST and is not overwritten.
std::expected<void, std::error_code> rename_new(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
    if (holds_nul(from) || holds_nul(to)) return invalid_name();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    return {};
}

// Checking `fd_` allows another try: after a first target gave EEXIST the descriptor is closed,
// but the name remains and can go to a different target.
std::expected<void, std::error_code> TempFile::rename_new(const std::filesystem::path& target) {
    if (holds_nul(target)) return invalid_name();
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
    if (::renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    name_.clear();
    return {};
}

}  // namespace platform::file_io
