#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/file_identity.hpp"
#include "platform/file_replace.hpp"
#include "platform/file_replace_hook.hpp"

namespace platform::file_io {

namespace {

constexpr std::string_view letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t random_length = 6;
// A leftover that changed more recently may belong to a writer that is just starting.
constexpr time_t leftover_age = 60;
// What a backup's name adds to the name of the temporary file of the same replacement.
constexpr std::string_view backup_suffix = ".old";
constexpr std::size_t piece_size = 64 * 1024;

void (*in_place_hook)(InPlaceStep) = nullptr;

void reached(InPlaceStep step) {
    if (in_place_hook != nullptr) in_place_hook(step);
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::unexpected<ReplaceFailure> failed(std::error_code error) {
    return std::unexpected(ReplaceFailure{error, std::nullopt, false});
}

std::unexpected<ReplaceFailure> failed_now() {
    return failed(last_error());
}

std::unexpected<ReplaceFailure> not_a_file(bool folder) {
    auto error =
        std::make_error_code(folder ? std::errc::is_a_directory : std::errc::invalid_argument);
    return std::unexpected(ReplaceFailure{error, std::nullopt, false, true, std::nullopt});
}

constexpr std::string_view temp_tag = ".korvel-";

// What the temporary files of `name` are called up to their random letters, short enough that a
// long name still leaves room for them and a backup's suffix.
std::string temp_prefix(std::string_view name) {
    std::size_t room = NAME_MAX - random_length - temp_tag.size() - backup_suffix.size() - 1;
    return "." + std::string(name.substr(0, room)) + std::string(temp_tag);
}

bool is_temp_of(std::string_view entry, std::string_view prefix) {
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + random_length) return false;
    return entry.substr(prefix.size()).find_first_not_of(letters) == std::string_view::npos;
}

// The name of the file whose backup `entry` is, when it is one: `.<name>.korvel-XXXXXX.old`.
std::optional<std::string_view> backed_up_name(std::string_view entry) {
    constexpr std::size_t around = 1 + temp_tag.size() + random_length + backup_suffix.size();
    if (entry.size() <= around || !entry.starts_with('.') || !entry.ends_with(backup_suffix))
        return std::nullopt;
    std::string_view name = entry.substr(1, entry.size() - around);
    if (!is_temp_of(entry.substr(0, entry.size() - backup_suffix.size()), temp_prefix(name)))
        return std::nullopt;
    return name;
}

// The names of the folder's entries, nothing when it cannot be listed.
std::vector<std::string> entries(int folder) {
    std::vector<std::string> names;
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// The regular file `name` of the folder, opened for reading without following a link.
int open_regular(int folder, const std::string& name) {
    int fd =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    ssize_t got;
    do {
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

std::optional<std::uint64_t> size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads both files from the start up to `length` bytes, piece by piece, handing `compare` each
// pair of pieces and their offset; false when either cannot be read that far.
template <class Compare>
bool read_pairs(int a, int b, std::uint64_t length, Compare compare) {
    std::string left(piece_size, '\0'), right(piece_size, '\0');
    for (std::uint64_t at = 0; at < length;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, length - at));
        ssize_t got_left = read_at(a, left.data(), want, at);
        ssize_t got_right = read_at(b, right.data(), want, at);
        if (got_left <= 0 || got_left != got_right) return false;
        auto got = static_cast<std::size_t>(got_left);
        compare(std::string_view(left.data(), got), std::string_view(right.data(), got), at);
        at += got;
    }
    return true;
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool same_content(int a, int b) {
    auto size = size_of(a);
    if (!size || size != size_of(b)) return false;
    bool same = true;
    return read_pairs(a, b, *size,
                      [&](std::string_view x, std::string_view y, std::uint64_t) {
                          same = same && x == y;
                      }) &&
           same;
}

// Whether `target` holds what writing `fresh` over `earlier` from the start leaves when it stops
// part way: the new content up to some point, the old behind it.
bool cut_short(int target, int fresh, int earlier) {
    auto size = size_of(target), fresh_size = size_of(fresh), earlier_size = size_of(earlier);
    if (!size || !fresh_size || !earlier_size) return false;
    // How far the target begins as the new content does.
    std::uint64_t prefix = 0;
    bool differs = false;
    if (!read_pairs(target, fresh, std::min(*size, *fresh_size),
                    [&](std::string_view x, std::string_view y, std::uint64_t at) {
                        if (differs) return;
                        auto mismatch = std::mismatch(x.begin(), x.end(), y.begin());
                        prefix = at + static_cast<std::uint64_t>(mismatch.first - x.begin());
                        differs = mismatch.first != x.end();
                    }))
        return false;
    // Longer than the old content, it is all new content.
    if (*size > *earlier_size) return prefix == *size;
    if (*size < *earlier_size) return false;
    // As long as the old content: where it ends as the old content does.
    std::uint64_t old_from = 0;
    if (!read_pairs(target, earlier, *size,
                    [&](std::string_view x, std::string_view y, std::uint64_t at) {
                        for (std::size_t i = x.size(); i-- > 0;) {
                            if (x[i] == y[i]) continue;
                            old_from = at + i + 1;
                            break;
                        }
                    }))
        return false;
    return old_from <= prefix;
}

// Removes the temporary files of the name that a crash left: ones that no process holds locked,
// that have not changed for a while and that hold what the file holds. Any failure just leaves
// them.
void remove_leftovers(int folder, std::string_view prefix, int target,
                      const std::vector<std::string>& listed) {
    time_t now = ::time(nullptr);
    for (const auto& name : listed) {
        if (!is_temp_of(name, prefix)) continue;
        int fd = open_regular(folder, name);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_mtim.tv_sec + leftover_age < now &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_content(fd, target))
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

// Creates a new file of the name `<prefix><six random letters or digits>` in the folder, held
// locked while it is in use so that no other write takes it for a leftover. EEXIST when no
// free name was found.
int create_temp(int folder, const std::string& prefix, mode_t mode, std::string& name) {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        for (std::size_t i = 0; i < random_length; ++i)
            candidate += letters[pick(random)];
        int fd = ::openat(folder, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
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

// Copies the whole of `from` over `to` from the start; `copied` counts what reached `to`, and
// `after_piece` is called after each piece.
template <class AfterPiece>
std::expected<void, std::error_code> copy_over(int from, int to, std::uint64_t& copied,
                                               AfterPiece after_piece) {
    std::string buffer(piece_size, '\0');
    for (copied = 0;;) {
        ssize_t got = read_at(from, buffer.data(), buffer.size(), copied);
        if (got < 0) return std::unexpected(last_error());
        if (got == 0) return {};
        auto piece = std::string_view(buffer.data(), static_cast<std::size_t>(got));
        auto written = pwrite_all(to, piece, copied);
        copied += piece.size();  // a failed piece may have reached it in part
        if (!written) return written;
        after_piece();
    }
}

// Gives `to` exactly the content of `from`, flushed.
std::expected<void, std::error_code> put_file(int from, int to) {
    std::uint64_t copied = 0;
    if (auto done = copy_over(from, to, copied, [] {}); !done) return done;
    if (::ftruncate(to, static_cast<off_t>(copied)) != 0) return std::unexpected(last_error());
    if (::fsync(to) != 0) return std::unexpected(last_error());
    return {};
}

// Flushes the folder's entries to the storage device, where it can be read.
void sync_folder(int folder) {
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

void set_in_place_hook(void (*hook)(InPlaceStep step)) {
    in_place_hook = hook;
}

std::expected<std::optional<std::filesystem::path>, std::error_code> set_aside(
    const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos || !path.has_filename())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    auto prefix = temp_prefix(path.filename().native());
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto aside = path.parent_path() / prefix;
        for (std::size_t i = 0; i < random_length; ++i)
            aside += letters[pick(random)];
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == ENOENT) return std::nullopt;
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::string describe(const Interrupted& found, std::string_view display) {
    if (found.restored)
        return fmt::format(
            "`{}` was being written when korvel ended; its earlier content was put back", display);
    auto backup = (std::filesystem::path(display).parent_path() / found.backup).string();
    return fmt::format("`{}` was being written when korvel ended; its earlier content is in `{}`",
                       display, backup);
}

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
        if (!S_ISREG(st.st_mode)) return not_a_file(S_ISDIR(st.st_mode));
        // Read and write where it may, to keep the old content; write alone otherwise. Either
        // way a file that cannot be written is refused before anything else happens.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        r.target_ = ::openat(r.folder_, r.name_.c_str(), O_RDWR | flags);
        if (r.target_ < 0 && errno == EACCES)
            r.target_ = ::openat(r.folder_, r.name_.c_str(), O_WRONLY | flags);
        if (r.target_ < 0) return failed_now();
        if (::fstat(r.target_, &st) != 0) return failed_now();
        if (!S_ISREG(st.st_mode)) return not_a_file(S_ISDIR(st.st_mode));
        r.uid_ = st.st_uid;
        r.gid_ = st.st_gid;
        r.mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failed_now();
    }

    auto prefix = temp_prefix(r.name_);
    if (r.replaces()) {
        auto listed = entries(r.folder_);
        if (auto found = r.settle_backups(prefix, listed))
            return std::unexpected(ReplaceFailure{std::make_error_code(std::errc::interrupted),
                                                  std::nullopt, false, false, std::move(found)});
        remove_leftovers(r.folder_, prefix, r.target_, listed);
    }
    // A replaced file's content is never readable by more users than the file's.
    mode_t mode = r.replaces() || permissions ? 0600 : 0666;
    r.temp_ = create_temp(r.folder_, prefix, mode, r.temp_name_);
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
        backup_ = std::exchange(other.backup_, -1);
        name_ = std::move(other.name_);
        temp_name_ = std::exchange(other.temp_name_, {});
        backup_name_ = std::exchange(other.backup_name_, {});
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
    if (backup_ >= 0) ::close(std::exchange(backup_, -1));
    if (temp_ >= 0) ::close(std::exchange(temp_, -1));
    // A backup that could not be put back stays, and the new content beside it, for the next
    // replacement of the file to settle.
    if (!temp_name_.empty() && backup_name_.empty()) ::unlinkat(folder_, temp_name_.c_str(), 0);
    temp_name_.clear();
    backup_name_.clear();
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
        bool restored = backup_ >= 0 ? put_back() : old_ && put(target_, *old_);
        direct_.reset();
        return std::unexpected(ReplaceFailure{error, reason, restored});
    };
    if (!direct_) {
        // The whole new content is in the temporary file. Before it is copied over the old, the
        // old goes to a backup on disk: a kill part way then leaves a whole copy to put back.
        if (auto kept = back_up(); !kept) return failed(kept.error());
        direct_ = reason;
        reached(InPlaceStep::BackedUp);
        bool first = true;
        auto copied = copy_over(temp_, target_, written_, [&] {
            if (std::exchange(first, false)) reached(InPlaceStep::PartWritten);
        });
        if (!copied) return fail(copied.error());
    }
    if (::ftruncate(target_, static_cast<off_t>(written_)) != 0) return fail(last_error());
    if (permissions_ && ::fchmod(target_, static_cast<mode_t>(*permissions_) & 07777) != 0)
        return fail(last_error());
    if (::fsync(target_) != 0) return fail(last_error());
    if (!backup_name_.empty()) {
        reached(InPlaceStep::Written);
        ::unlinkat(folder_, std::exchange(backup_name_, {}).c_str(), 0);
    }
    direct_.reset();
    release();
    return {};
}

std::expected<void, std::error_code> Replacement::back_up() {
    std::string name = temp_name_ + std::string(backup_suffix);
    // Made unnamed and named only when whole, so that a backup under its name is always whole;
    // where the file system makes no unnamed file, under a temporary name first.
    std::string working;
    int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)::flock(fd, LOCK_EX | LOCK_NB);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        fd = create_temp(folder_, temp_prefix(name_), 0600, working);
    }
    if (fd < 0) return std::unexpected(last_error());
    auto give_up = [&](std::error_code error) {
        if (!working.empty()) ::unlinkat(folder_, working.c_str(), 0);
        ::close(fd);
        return std::unexpected(error);
    };
    // Readable by the file's owner where it may be given to them.
    (void)file_identity::give_owner(fd, uid_, gid_, mode_ & 0777);
    std::uint64_t copied = 0;
    if (auto done = copy_over(target_, fd, copied, [] {}); !done) return give_up(done.error());
    if (::fsync(fd) != 0) return give_up(last_error());
    int named = working.empty() ? ::linkat(AT_FDCWD, fmt::format("/proc/self/fd/{}", fd).c_str(),
                                           folder_, name.c_str(), AT_SYMLINK_FOLLOW)
                                : ::renameat2(folder_, working.c_str(), folder_, name.c_str(),
                                              RENAME_NOREPLACE);
    if (named != 0) return give_up(last_error());
    sync_folder(folder_);
    backup_ = fd;
    backup_name_ = std::move(name);
    return {};
}

bool Replacement::put_back() {
    if (!put_file(backup_, target_)) return false;
    ::unlinkat(folder_, std::exchange(backup_name_, {}).c_str(), 0);
    return true;
}

std::optional<Interrupted> Replacement::settle_backups(const std::string& prefix,
                                                       const std::vector<std::string>& listed) {
    struct stat target {};
    if (::fstat(target_, &target) != 0) return std::nullopt;
    for (const auto& entry : listed) {
        auto of = backed_up_name(entry);
        if (!of) continue;
        // Its own, or that of another link to the same file in this folder.
        struct stat st {};
        bool mine = temp_prefix(*of) == prefix ||
                    (::fstatat(folder_, std::string(*of).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     st.st_dev == target.st_dev && st.st_ino == target.st_ino);
        if (!mine) continue;
        int backup = open_regular(folder_, entry);
        if (backup < 0) continue;
        // One that a live write holds is that write's.
        if (::flock(backup, LOCK_EX | LOCK_NB) != 0) {
            ::close(backup);
            continue;
        }
        std::string temp_name = entry.substr(0, entry.size() - backup_suffix.size());
        int fresh = open_regular(folder_, temp_name);
        std::optional<Interrupted> found;
        if (same_content(target_, backup) || (fresh >= 0 && same_content(target_, fresh))) {
            // The write had not begun, or had ended: the file is whole.
            ::unlinkat(folder_, entry.c_str(), 0);
        } else if (fresh >= 0 && cut_short(target_, fresh, backup) && put_file(backup, target_)) {
            ::unlinkat(folder_, entry.c_str(), 0);
            found = Interrupted{entry, true};
        } else {
            // Changed since, or beyond telling: the backup stays for the user to look at.
            found = Interrupted{entry, false};
        }
        if (fresh >= 0) ::close(fresh);
        ::close(backup);
        if (found) return found;
    }
    return std::nullopt;
}

}  // namespace platform::file_io
