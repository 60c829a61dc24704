#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"

// Replacing a user's file so that it stays their file. The new content goes into a temporary
// file beside it, which is renamed over the file only when it can be the old one in every way
// that matters: the file has no other link, and its owner, group, mode and extended attributes
// (ACLs among them) can all be given to the new one. Otherwise the file itself is written, after
// its old content is on disk in a backup beside it (`.<name>.korvel-XXXXXX.old`), put back when
// the write fails and removed when it succeeds. A backup that a kill left is settled by the next
// replacement of the file, never removed by age.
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

// A write in place of the file that ended part way (korvel was killed), found when a new
// replacement of it began.
struct Interrupted {
    std::string backup;     // the backup's name, in the file's folder
    bool restored = false;  // its content was put back into the file, and it was removed
};

// "`{path}` was being written when korvel ended; ...", the backup shown beside `display`.
std::string describe(const Interrupted& found, std::string_view display);

struct ReplaceFailure {
    std::error_code error;
    // Set when the file itself was being written; otherwise the file is as it was (or absent).
    std::optional<InPlace> in_place;
    // Written in place: the old content was put back, so the file is as it was.
    bool restored = false;
    // Set when what is there is a folder, FIFO, device or socket, which is never replaced.
    bool not_a_file = false;
    // Set when the replacement did not begin because an earlier write of the file was found cut
    // short: the file was put back as it was before that write, or is left alone while a backup
    // holds content it lacks.
    std::optional<Interrupted> interrupted;
};

// A replacement of the entry `name` in an open folder, or the creation of a new file there.
// Temporary files are named `.<name>.korvel-XXXXXX`; beginning removes a leftover of that name
// that no process holds, that has not changed for a minute, as a crash leaves one, and that holds
// nothing the file lacks (its content is the file's). Dropped before `commit`, it leaves the file
// as it was (or no file).
class Replacement {
  public:
    // An existing file must be a regular file (a folder fails with EISDIR, anything else but a
    // link with EINVAL, both with `not_a_file`; neither is opened) that this process may write;
    // nothing is changed when it is not. A backup
    // of it that a kill left is settled first: removed when the file is whole (its old or its
    // new content), put back when the file is that write cut short, and otherwise left; in the
    // last two cases the replacement fails with `interrupted` set (EINTR). A link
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
    std::optional<Interrupted> settle_backups(const std::string& prefix,
                                              const std::vector<std::string>& listed);
    std::expected<void, std::error_code> back_up();
    bool put_back();
    void release();

    int folder_ = -1;  // the folder the names are in
    int target_ = -1;  // the file replaced, when there is one
    int temp_ = -1;    // the new content, when a temporary file could be made
    int backup_ = -1;  // the old content, while the file is written in place
    std::string name_;
    std::string temp_name_;
    std::string backup_name_;  // kept, with the temporary file, unless it is no longer needed
    std::optional<std::filesystem::perms> permissions_;
    bool over_link_ = false;           // a new file that takes the place of a link
    std::optional<InPlace> direct_;    // the content goes straight into the target
    std::optional<std::string> old_;   // its content before, when writing it directly
    std::uint64_t written_ = 0;        // bytes written straight into the target
    std::uint32_t uid_ = 0, gid_ = 0;  // the target's owner and group
    std::uint32_t mode_ = 0;           // the target's permission bits
};

// Takes the entry at `path` (a file or link, never followed; a folder fails with EISDIR) out of
// the way without removing it: renamed to `.<name>.korvel-XXXXXX` in its folder, so that renaming
// it back (`rename_new`) restores the same file, with its links, owner and attributes. The path
// it now has; none when nothing was there.
std::expected<std::optional<std::filesystem::path>, std::error_code> set_aside(
    const std::filesystem::path& path);

}  // namespace platform::file_io
