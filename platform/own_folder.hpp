#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::file_lock {
class LockFile;
class ByteLocks;
}  // namespace platform::file_lock

// A folder that holds this user's own data, opened once and held open: every file in it is
// opened relative to it, never through a link, and only as a regular file of this user's. No
// other user (root aside) may change the folder or any folder on the way to it, as OpenSSH's
// strict modes ask of a user's key files, so that no one else can swap what korvel then reads
// or writes there.
namespace platform::own_folder {

enum class Fault {
    Link,       // a symbolic link where a folder or file was expected
    NotFolder,  // something else where a folder was expected
    NotFile,    // a folder, FIFO, device or socket where a regular file was expected
    Foreign,    // another user owns it or may change it
    Moved,      // the path no longer leads to the folder held open
    System,     // the system refused: `error` says why
};

struct Refusal {
    std::filesystem::path path;  // the folder or file at fault
    Fault fault = Fault::System;
    bool folder = false;  // `path` is (or was expected to be) a folder
    std::error_code error;
};

// What is wrong and what to do about it: "the folder `{path}` belongs to another user or may be
// changed by others, …, or set {variable} to a folder of your own", and so on.
std::string describe(const Refusal& refusal, std::string_view variable);

// What makes two names name one file.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// What `path` leads to now, links followed as any open by the path would follow them; none when
// nothing is there.
std::expected<std::optional<Identity>, std::error_code> identity(const std::filesystem::path& path);

// Whether what `path` leads to (links resolved, as any reader by the path resolves them) and
// every folder on the way may be changed by no one but this user and root, with `Folder::open`'s
// checks: false when nothing is there. For a file, its folder must be this user's too.
std::expected<bool, Refusal> trusted(const std::filesystem::path& path);

class Folder {
  public:
    // Opens the folder at `path` (links on the way resolved first), creating what is missing
    // with the mode 0700, one name at a time without following links. Every folder on the way
    // belongs to root or this user and may be changed by no one else, unless it is a sticky
    // folder such as /tmp, in which no one else may move what is ours; the folder itself belongs
    // to this user and may be changed by no one else.
    static std::expected<Folder, Refusal> open(const std::filesystem::path& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The path it was opened at, with links on the way resolved.
    const std::filesystem::path& path() const { return path_; }
    // Whether the path still leads to this folder, with the same checks on the way as `open`:
    // Moved when it now names something else, or nothing.
    std::expected<void, Refusal> check() const;

    // The folder `name` in this one, created when missing, with `open`'s checks.
    std::expected<Folder, Refusal> folder(std::string_view name) const;
    // The regular file `name` of this user's, created empty (mode 0600 less the umask) when
    // missing, and not open to others.
    std::expected<Identity, Refusal> file(std::string_view name) const;
    // The content of the regular file `name` of this user's, at most `limit` bytes; none when
    // nothing is there. The open never blocks on a FIFO or device.
    std::expected<std::optional<std::string>, Refusal> read(std::string_view name,
                                                            std::size_t limit) const;
    // Writes `content` to a new file (mode 0600) beside `name` and renames it to `name`: over
    // what is there when `replace`, else only when nothing is there (false then). The file
    // appears whole or not at all.
    std::expected<bool, Refusal> write(std::string_view name, std::string_view content,
                                       bool replace) const;
    // What is at `name` itself, a link not followed; none when nothing is.
    std::expected<std::optional<Identity>, std::error_code> entry(std::string_view name) const;
    // Removes the file or link `name`.
    std::expected<void, std::error_code> remove(std::string_view name) const;

  private:
    friend class file_lock::LockFile;
    friend class file_lock::ByteLocks;
    Folder(int fd, std::filesystem::path path, Identity identity)
        : fd_(fd), path_(std::move(path)), identity_(identity) {}
    // Opens the regular file `name` of this user's with `flags` added to no-follow, no-block.
    std::expected<int, Refusal> open_file(std::string_view name, int flags) const;

    int fd_ = -1;
    std::filesystem::path path_;
    Identity identity_;
};

}  // namespace platform::own_folder
