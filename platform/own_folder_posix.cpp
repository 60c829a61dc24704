/*
 * Opens a folder by walking from the root one name at a time, checking owner and mode on the
 * descriptor reached at each step, and then does all file work relative to the descriptor it ends
 * with. Paths are resolved once before the walk, which itself refuses links. Folder objects own
 * that descriptor, with -1 after a move, and remember the device and inode so that a later check
 * can tell whether the path still leads there. Writes go through a temporary file in the same
 * folder, which is renamed or linked into place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/own_folder.hpp"

namespace platform::own_folder {

namespace fs = std::filesystem;

namespace {

// O_PATH gives a handle that serves for fstat and as the base of the *at calls without needing
// read permission on the folder; its entries cannot be listed through it.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::string shown(const fs::path& path) {
    // Lossy only for names no one types; the message is for the user to read.
    return path.string();
}

std::unexpected<Refusal> refused(fs::path path, Fault fault, bool folder,
                                 std::error_code error = {}) {
    return std::unexpected(Refusal{std::move(path), fault, folder, error});
}

// An inode number is unique only within its device, so both are needed to tell files apart.
Identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Accepts a single path component, so that a name handed to an *at call cannot lead out of the
// folder. The explicit length 2 keeps the NUL in the searched set; without it the view would end
// after the slash.
bool valid_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The fault of a folder on the way (`last` false) or of the folder itself, none when it is fine.
std::optional<Fault> fault_of_folder(const struct stat& st, bool last) {
    if (!S_ISDIR(st.st_mode)) return Fault::NotFolder;
    auto user = ::geteuid();
    if (last) {
        // The folder itself gets no sticky exception: mode 0755 passes when it is this user's,
        // while 0775 and 1777 are Foreign.
        if (st.st_uid != user || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fault::Foreign;
        return std::nullopt;
    }
    if (st.st_uid != user && st.st_uid != 0) return Fault::Foreign;
    // On the way, a root-owned /tmp with mode 1777 passes, because the sticky bit keeps others
    // from renaming or deleting entries they do not own; the same folder with mode 0777 is
    // Foreign.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return Fault::Foreign;
    return std::nullopt;
}

// Opens `name` in `parent` as a folder, creating it first when `create` and it is missing.
std::expected<int, Refusal> open_step(int parent, const fs::path& name, const fs::path& shown_as,
                                      bool create) {
    int fd = ::openat(parent, name.c_str(), folder_flags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means that someone else created the name after the first open failed. The second
        // open takes whatever is there now, and the caller's check of owner and mode judges it
        // like any other folder.
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return refused(shown_as, Fault::System, true, last_error());
        fd = ::openat(parent, name.c_str(), folder_flags);
    }
    if (fd >= 0) return fd;
    // Saved before fstatat, which may overwrite errno; it is reported when the entry's kind does
    // not explain the failure.
    auto error = last_error();
    struct stat st {};
    // With O_PATH a link is refused as no folder; it is told apart by its own kind.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return refused(shown_as, Fault::Link, true);
        if (!S_ISDIR(st.st_mode)) return refused(shown_as, Fault::NotFolder, true);
    }
    return refused(shown_as, Fault::System, true, error);
}

// Walks `path` (absolute, without links) from the root, checking every folder on the way.
std::expected<std::pair<int, Identity>, Refusal> walk(const fs::path& path, bool create) {
    // Holds the descriptor of the folder reached so far, closing it once the next one is open or
    // the walk fails; on success the caller owns the one returned.
    int fd = ::open("/", folder_flags);
    if (fd < 0) return refused("/", Fault::System, true, last_error());
    fs::path reached = "/";
    auto relative = path.relative_path();
    std::vector<fs::path> names(relative.begin(), relative.end());
    // A trailing slash yields an empty last name, which would otherwise count as one more folder
    // to open.
    std::erase_if(names, [](const fs::path& name) { return name.empty() || name == "."; });
    for (std::size_t i = 0;; ++i) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            auto error = last_error();
            ::close(fd);
            return refused(reached, Fault::System, true, error);
        }
        // There is one more folder to check than there are names. For /srv/a/b, i = 0 checks the
        // root, 1 checks /srv, 2 checks /srv/a, and 3 checks /srv/a/b by the stricter rule. For
        // "/" alone the root itself is the last.
        bool last = i == names.size();
        // This check comes before the next step, so nothing is opened or created inside a folder
        // that others may change.
        if (auto fault = fault_of_folder(st, last)) {
            ::close(fd);
            return refused(reached, *fault, true);
        }
        if (last) return std::pair{fd, identity_of(st)};
        reached /= names[i];
        auto next = open_step(fd, names[i], reached, create);
        ::close(fd);
        if (!next) return std::unexpected(std::move(next).error());
        fd = *next;
    }
}

// The path with the links of the part that exists resolved, as the system resolves them.
std::expected<fs::path, Refusal> resolved(const fs::path& path) {
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    if (error) return refused(path, Fault::System, true, error);
    // Works also when the end of the path does not exist yet, so that `walk` can create it. Since
    // links are gone from the result, a link that the walk meets was put there after this call,
    // and is refused.
    auto real = fs::weakly_canonical(absolute, error);
    if (error) return refused(path, Fault::System, true, error);
    return real;
}

}  // namespace

std::string describe(const Refusal& refusal, std::string_view variable) {
    auto path = shown(refusal.path);
    auto what = refusal.folder ? "the folder" : "the file";
    // Every fault but System returns its own advice; System carries on to the last line, which is
    // the one that uses `error`.
    switch (refusal.fault) {
        case Fault::Link:
            return fmt::format(
                "{} `{}` is a symbolic link, which korvel does not follow here: remove it, or set "
                "{} to a folder of your own",
                what, path, variable);
        case Fault::NotFolder:
            return fmt::format("`{}` is not a folder: move it away, or set {} to another folder",
                               path, variable);
        case Fault::NotFile:
            return fmt::format("`{}` is not a regular file: move it away", path);
        case Fault::Foreign:
            return fmt::format(
                "{} `{}` belongs to another user or may be changed by others, who could make "
                "korvel run their programs: make it yours alone (`chown` it to yourself and "
                "`chmod go-w` it), or set {} to a folder of your own",
                what, path, variable);
        case Fault::Moved:
            return fmt::format(
                "the folder `{}` was moved or replaced while korvel was using it: start korvel "
                "again",
                path);
        case Fault::System:
            break;
    }
    return fmt::format("cannot open `{}`: {}", path, refusal.error.message());
}

std::expected<std::optional<Identity>, std::error_code> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A link whose target is missing also gives ENOENT, and so counts as nothing there.
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(last_error());
    }
    return identity_of(st);
}

// False only says that nothing is there; a broken rule comes back as a Refusal that names the
// folder or file at fault.
std::expected<bool, Refusal> trusted(const fs::path& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) return refused(path, Fault::System, false, error);
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return refused(path, Fault::System, false, last_error());
    }
    bool folder = S_ISDIR(st.st_mode);
    // A file's parent is walked as the last folder, so it must meet the strict rule: a file
    // directly in a root-owned /tmp is refused for an ordinary user, although /tmp is accepted on
    // the way to a deeper folder.
    auto opened = walk(folder ? real : real.parent_path(), false);
    if (!opened) return std::unexpected(std::move(opened).error());
    int fd = opened->first;
    if (folder) {
        ::close(fd);
        return true;
    }
    auto name = real.filename();
    // Looks at the file again through the checked folder, since the lstat above went by path,
    // before any folder was checked, and the entry may have changed since.
    int rc = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    // Taken before close, which may change errno; it means something only when `rc` is not 0.
    auto failure = last_error();
    ::close(fd);
    if (rc != 0) {
        if (failure == std::errc::no_such_file_or_directory) return false;
        return refused(real, Fault::System, false, failure);
    }
    if (!S_ISREG(st.st_mode)) return refused(real, Fault::NotFile, false);
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(real, Fault::Foreign, false);
    return true;
}

std::expected<Folder, Refusal> Folder::open(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return refused(path, Fault::System, true,
                       std::make_error_code(std::errc::invalid_argument));
    auto real = resolved(path);
    if (!real) return std::unexpected(std::move(real).error());
    // The walk checks every folder again on its open descriptor, so the result does not rest on
    // what the path named during resolving.
    auto opened = walk(*real, true);
    if (!opened) return std::unexpected(std::move(opened).error());
    return Folder(opened->first, std::move(*real), opened->second);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      identity_(other.identity_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Taking the descriptor out of `other` leaves one owner, so that its destructor does not
        // close the folder now held here.
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        identity_ = other.identity_;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, Refusal> Folder::check() const {
    // Walks without creating, so that a folder that was moved away is reported and not replaced by
    // a new empty one.
    auto again = walk(path_, false);
    if (!again) {
        auto refusal = std::move(again).error();
        // Nothing at the path any more: the folder was moved away.
        if (refusal.fault == Fault::System && refusal.error == std::errc::no_such_file_or_directory)
            return refused(path_, Fault::Moved, true);
        return std::unexpected(std::move(refusal));
    }
    ::close(again->first);
    // The descriptor held in `fd_` keeps its inode from being reused, so equal identities mean the
    // very same folder.
    if (again->second != identity_) return refused(path_, Fault::Moved, true);
    return {};
}

std::expected<Folder, Refusal> Folder::folder(std::string_view name) const {
    auto path = path_ / name;
    if (!valid_name(name))
        return refused(path, Fault::System, true,
                       std::make_error_code(std::errc::invalid_argument));
    // One step from the held descriptor is enough, and it works even when this folder has been
    // moved; whether the path still leads here is for `check` to tell.
    auto fd = open_step(fd_, fs::path(name), path, true);
    if (!fd) return std::unexpected(std::move(fd).error());
    struct stat st {};
    if (::fstat(*fd, &st) != 0) {
        auto error = last_error();
        ::close(*fd);
        return refused(path, Fault::System, true, error);
    }
    if (auto fault = fault_of_folder(st, true)) {
        ::close(*fd);
        return refused(path, *fault, true);
    }
    return Folder(*fd, std::move(path), identity_of(st));
}

std::expected<int, Refusal> Folder::open_file(std::string_view name, int flags) const {
    auto path = path_ / name;
    if (!valid_name(name))
        return refused(path, Fault::System, false,
                       std::make_error_code(std::errc::invalid_argument));
    std::string entry(name);
    // O_NONBLOCK is needed because the kind is known only after the open: a plain read-only open
    // of a FIFO would wait for a writer. The mode 0600 matters only when `flags` has O_CREAT.
    int fd =
        ::openat(fd_, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Kept before fstatat changes errno. The look at the entry only picks a clearer fault, for
        // instance Link where O_NOFOLLOW refused a link.
        auto error = last_error();
        struct stat st {};
        if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return refused(path, Fault::Link, false);
            if (!S_ISREG(st.st_mode)) return refused(path, Fault::NotFile, false);
        }
        return refused(path, Fault::System, false, error);
    }
    struct stat st {};
    // Asks the open descriptor and not the name, so that the checks concern the very file the
    // caller will use.
    if (::fstat(fd, &st) != 0) {
        auto error = last_error();
        ::close(fd);
        return refused(path, Fault::System, false, error);
    }
    std::optional<Fault> fault;
    if (!S_ISREG(st.st_mode))
        fault = Fault::NotFile;
    else if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fault = Fault::Foreign;
    if (fault) {
        ::close(fd);
        return refused(path, *fault, false);
    }
    // The open blocks on nothing; what follows should wait as usual.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::expected<Identity, Refusal> Folder::file(std::string_view name) const {
    // Without O_EXCL an existing file is accepted, and its content stays as it is.
    auto fd = open_file(name, O_RDONLY | O_CREAT);
    if (!fd) return std::unexpected(std::move(fd).error());
    struct stat st {};
    auto ok = ::fstat(*fd, &st) == 0;
    auto error = last_error();
    ::close(*fd);
    if (!ok) return refused(path_ / name, Fault::System, false, error);
    return identity_of(st);
}

std::expected<std::optional<std::string>, Refusal> Folder::read(std::string_view name,
                                                                std::size_t limit) const {
    auto fd = open_file(name, O_RDONLY);
    if (!fd) {
        auto refusal = std::move(fd).error();
        // Only a missing file becomes none; a link, a foreign file or another error stays a
        // refusal.
        if (refusal.fault == Fault::System && refusal.error == std::errc::no_such_file_or_directory)
            return std::nullopt;
        return std::unexpected(std::move(refusal));
    }
    std::string content;
    char buffer[65536];
    // A longer file is cut at `limit` without an error, so a result of exactly `limit` bytes may
    // be only the beginning. With a limit of 100000 the first read asks for 65536 bytes and, if it
    // gets them all, the second for 34464. A limit of 0 gives an empty string.
    while (content.size() < limit) {
        auto n = ::read(*fd, buffer, std::min(sizeof buffer, limit - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = last_error();
            ::close(*fd);
            return refused(path_ / name, Fault::System, false, error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(*fd);
    return content;
}

std::expected<bool, Refusal> Folder::write(std::string_view name, std::string_view content,
                                           bool replace) const {
    auto path = path_ / name;
    if (!valid_name(name))
        return refused(path, Fault::System, false,
                       std::make_error_code(std::errc::invalid_argument));
    auto failed = [&](std::error_code error) { return refused(path, Fault::System, false, error); };
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string temp;
    int fd = -1;
    // Only a name already taken leads to another attempt; any other error ends the write. For the
    // name "state" a try looks like ".state.k3x9ab.tmp". It lies in the same folder because
    // neither rename nor link works across file systems.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = fmt::format(".{}.", name);
        for (int i = 0; i < 6; ++i)
            temp += letters[random() % letters.size()];
        temp += ".tmp";
        fd =
            ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return failed(last_error());
    }
    if (fd < 0) return failed(std::make_error_code(std::errc::file_exists));
    auto written = std::string_view(content);
    std::error_code error;
    // A write may take fewer bytes than offered, so what was taken is cut from the front until
    // nothing is left. An interrupted call is repeated with the same rest.
    while (!written.empty() && !error) {
        auto n = ::write(fd, written.data(), written.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = last_error();
        else
            written.remove_prefix(static_cast<std::size_t>(n));
    }
    // The content is flushed before the file gets its final name, so that after a crash the name
    // does not lead to content that never reached the device.
    if (!error && ::fsync(fd) != 0) error = last_error();
    // Some file systems report a failed write only at close, so this counts as a failure too,
    // though an earlier error is kept.
    if (::close(fd) != 0 && !error) error = last_error();
    std::string target(name);
    bool placed = false;
    if (!error) {
        if (replace) {
            // Rename swaps the entry in one step: a reader opening the name finds the old file or
            // the new one. A link at the name is itself replaced, not followed.
            if (::renameat(fd_, temp.c_str(), fd_, target.c_str()) == 0)
                placed = true;
            else
                error = last_error();
        } else if (::linkat(fd_, temp.c_str(), fd_, target.c_str(), 0) == 0) {
            placed = true;
        } else if (errno != EEXIST) {
            // EEXIST is left out on purpose: `placed` stays false with no error, which is how the
            // caller learns that the name was taken.
            error = last_error();
        }
    }
    // After a rename the temporary name is gone. After a link it is a second name for the placed
    // file, and after a failure it is a leftover, so in both cases it is removed.
    if (!replace || !placed) ::unlinkat(fd_, temp.c_str(), 0);
    if (error) return failed(error);
    return placed;
}

std::expected<std::optional<Identity>, std::error_code> Folder::entry(std::string_view name) const {
    if (!valid_name(name))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::string entry(name);
    struct stat st {};
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(last_error());
    }
    return identity_of(st);
}

std::expected<void, std::error_code> Folder::remove(std::string_view name) const {
    if (!valid_name(name))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::string entry(name);
    // With no AT_REMOVEDIR flag this does not remove folders, and a missing name is an error, not
    // a success.
    if (::unlinkat(fd_, entry.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace platform::own_folder
