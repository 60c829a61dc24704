#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_io.hpp"

// Replacing a user's file so that it stays their file. The new content goes into a temporary
// file beside it, which is renamed over the file only when it can be the old one in every way
// that matters: the file has no other link, and its owner, group, mode and extended attributes
// (ACLs among them) can all be given to the new one. Otherwise the file itself is written, its
// old content kept to be put back when the write fails.
namespace platform::file_io {

// Why a file was written in place.
enum class InPlace {
    NoNewFile,      // its folder takes no new file
    OtherLinks,     // it has other links, which a new file would leave behind
    Owner,          // a new file could not get its owner, group and mode
    Attributes,     // a new file could not get its extended attributes
    RenameRefused,  // its folder refused to have it replaced
};

// The reason as a clause for messages: "its folder takes no new file", ...
std::string_view describe(InPlace reason);

struct ReplaceFailure {
    std::error_code error;
    // Set when the file itself was being written; otherwise the file is as it was (or absent).
    std::optional<InPlace> in_place;
    // Written in place: the old content was put back, so the file is as it was.
    bool restored = false;
};

// A replacement of the entry `name` in an open folder, or the creation of a new file there.
// Temporary files are named `.<name>.korvel-XXXXXX`; beginning removes a leftover of that name
// that no process holds and that has not changed for a minute, as a crash leaves one. Dropped
// before `commit`, it leaves the file as it was (or no file).
class Replacement {
  public:
    // An existing file must be a regular file (a folder fails with EISDIR, anything else but a
    // link with EINVAL) that this process may write; nothing is changed when it is not. A link
    // there fails with ELOOP, or with `over_link` is replaced by the new file, its target never
    // written. A new file gets `permissions`, or the usual bits less the umask; a replaced one
    // keeps its own unless `permissions` is given.
    static std::expected<Replacement, ReplaceFailure> begin(
        const Folder& folder, const std::filesystem::path& name,
        std::optional<std::filesystem::perms> permissions = std::nullopt, bool over_link = false);

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Whether a file was there when the replacement began.
    bool replaces() const { return target_ >= 0; }
    // Appends to the new content.
    std::expected<void, ReplaceFailure> write(std::string_view piece);
    // Puts the new content in place, flushed to the storage device.
    std::expected<void, ReplaceFailure> commit();

  private:
    Replacement() = default;
    std::expected<void, ReplaceFailure> commit_new();
    std::expected<void, ReplaceFailure> commit_in_place(InPlace reason);
    std::optional<InPlace> give_identity();
    void release();

    int folder_ = -1;  // the folder the names are in
    int target_ = -1;  // the file replaced, when there is one
    int temp_ = -1;    // the new content, when a temporary file could be made
    std::string name_;
    std::string temp_name_;
    std::optional<std::filesystem::perms> permissions_;
    bool over_link_ = false;           // a new file that takes the place of a link
    std::optional<InPlace> direct_;    // the content goes straight into the target
    std::optional<std::string> old_;   // its content before, when writing it directly
    std::uint64_t written_ = 0;        // bytes written straight into the target
    std::uint32_t uid_ = 0, gid_ = 0;  // the target's owner and group
    std::uint32_t mode_ = 0;           // the target's permission bits
};

}  // namespace platform::file_io
