#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// File access that the standard library lacks: link metadata with exact times, opening that
// never blocks on a FIFO or device, and temporary files renamed into place. A path or name that
// holds NUL is refused with EINVAL, since the system would see it cut there.
namespace platform::file_io {

enum class Kind { File, Directory, Symlink, Other };

struct Metadata {
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::filesystem::perms permissions = std::filesystem::perms::none;
    std::chrono::system_clock::time_point modified;  // to the nanosecond
};

// An entry's metadata: with `follow` a final link is followed, otherwise the link itself is
// described.
std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& path, bool follow);

class Folder;

// A regular file opened for reading. The open never blocks, so a FIFO or device put where a
// file was expected cannot hang the caller, and what was opened is checked with fstat.
class Reader {
  public:
    // None when what was opened is not a regular file.
    static std::expected<std::optional<Reader>, std::error_code> open(
        const std::filesystem::path& path);
    // As `open`, but a final link is not followed: opening a link fails (ELOOP).
    static std::expected<std::optional<Reader>, std::error_code> open_entry(
        const std::filesystem::path& path);
    // The entry `name` of an open folder, a final link not followed (ELOOP).
    static std::expected<std::optional<Reader>, std::error_code> open_in(
        const Folder& folder, const std::filesystem::path& name);
    // As `open_entry`, with the folders on the way reached as `Folder::open` reaches them: a
    // link anywhere on the path, put there since it was resolved, fails (ELOOP).
    static std::expected<std::optional<Reader>, std::error_code> open_within(
        const std::filesystem::path& path);

    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // Whether the file belongs to this process's (effective) user.
    bool owned_by_user() const { return owned_; }
    // Everything from the current position to the end.
    std::expected<std::string, std::error_code> read_all();
    // At most `limit` bytes from the current position on, fewer only at the end of the file.
    std::expected<std::string, std::error_code> read_up_to(std::size_t limit);
    // Fills `buffer` from the current position on as far as the file goes: fewer bytes only at
    // the end of the file (none there).
    std::expected<std::size_t, std::error_code> read_into(std::span<char> buffer);
    // Moves the position to `offset` bytes from the start.
    std::expected<void, std::error_code> seek(std::uint64_t offset);

  private:
    Reader(int fd, std::uint64_t size, bool owned) : fd_(fd), size_(size), owned_(owned) {}
    static std::expected<std::optional<Reader>, std::error_code> open_with(
        const std::filesystem::path& path, int flags);
    // Takes the open descriptor: a reader when it is a regular file, else closes it.
    static std::expected<std::optional<Reader>, std::error_code> adopt(int fd);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool owned_ = false;
};

// Opens the file for writing without creating or truncating it, and closes it again: fails as
// a write would (read-only file, directory, no access). Never blocks.
std::expected<void, std::error_code> probe_writable(const std::filesystem::path& path);

// Creates or truncates the file and writes all of `content` into it. A final link is not
// followed: writing to one fails (ELOOP).
std::expected<void, std::error_code> write_all(const std::filesystem::path& path,
                                               std::string_view content);

// A folder held open, reached from the root (or the current folder, for a relative path) one
// name at a time without following any link: a link put in place of a folder on the way
// afterwards cannot redirect what is then done inside it.
class Folder {
  public:
    // Fails with ELOOP when a name on the way is a link, ENOTDIR when one is not a folder.
    static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::filesystem::path& path() const { return path_; }
    // The metadata of the entry `name` in the folder; a link is described itself.
    std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& name) const;

  private:
    friend class Reader;
    friend class TempFile;
    friend class Replacement;
    Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// One entry of a directory as its listing gives it.
struct DirectoryEntry {
    std::string name;
    Kind kind = Kind::Other;  // a link is described itself
    std::error_code error;    // the listing gave no type, and the entry could not be asked
};

// The entries of `directory` but "." and "..", in the order the system lists them. The type
// comes with the listing where the file system gives it, which saves a call per entry.
std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(
    const std::filesystem::path& directory);

// Removes a file or link; a directory is refused, as unlink refuses it.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// Renames `from` to `to` unless anything exists at `to`: then it fails with file_exists (and
// with cross_device_link when the two lie on different file systems).
std::expected<void, std::error_code> rename_new(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// A new file that is removed again unless it is renamed into place.
class TempFile {
  public:
    // Creates `<prefix><six random letters or digits><suffix>` in `directory`, readable and
    // writable by its owner only.
    static std::expected<TempFile, std::error_code> create(const std::filesystem::path& directory,
                                                           std::string_view prefix,
                                                           std::string_view suffix);
    // As above, in the open folder, with the permission bits `mode` less the umask; the names
    // given to `rename_to` and `rename_new` are then names in that folder.
    static std::expected<TempFile, std::error_code> create(const Folder& folder,
                                                           std::string_view prefix,
                                                           std::string_view suffix,
                                                           std::filesystem::perms mode);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    std::expected<void, std::error_code> write(std::string_view content);
    std::expected<void, std::error_code> set_permissions(std::filesystem::perms permissions);
    // Flushes the content to the storage device.
    std::expected<void, std::error_code> sync();
    // Closes the file and renames it over `target` in one step; it is then no longer removed.
    std::expected<void, std::error_code> rename_to(const std::filesystem::path& target);
    // Closes the file and renames it to `target` as `rename_new` does; after a failure it can be
    // renamed again.
    std::expected<void, std::error_code> rename_new(const std::filesystem::path& target);

  private:
    TempFile(int fd, int folder, std::filesystem::path path, std::filesystem::path name)
        : fd_(fd), folder_(folder), path_(std::move(path)), name_(std::move(name)) {}
    void release();
    int fd_ = -1;
    int folder_;                  // the folder `name_` and the targets are named in
    std::filesystem::path path_;  // what `path()` shows
    std::filesystem::path name_;
};

}  // namespace platform::file_io
