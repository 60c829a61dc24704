#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// Folders of this user's own in a folder that others may write to, such as the system's
// temporary folder, where another local user could otherwise take a name first or look in.
namespace platform::private_folder {

// A new folder named `prefix` and six random characters in `parent`, made in one step: from the
// moment it exists it is this user's, with the mode 0700 whatever the umask, and a name that is
// taken already is never used.
std::expected<std::filesystem::path, std::error_code> create(const std::filesystem::path& parent,
                                                             std::string_view prefix);

// Whether `path` is a folder, not a link, that this user owns and nobody else may enter or
// change: fails with not_a_directory or too_many_symbolic_link_levels for anything else, and
// with permission_denied for a folder of another user or one open to group or others.
std::expected<void, std::error_code> check(const std::filesystem::path& path);

}  // namespace platform::private_folder
