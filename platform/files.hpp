#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

// Creating the files and folders that hold the program's own data, with the permissions they
// must have from the first moment (std::filesystem creates with the umask's defaults).
namespace platform::files {

// A folder that could not be created, and why.
struct FolderFailure {
    std::filesystem::path folder;
    std::error_code error;
};

// Creates the folder and its missing ancestors; each folder created gets `mode` (less the
// umask). An existing folder is fine. On failure, the folder whose creation failed, which may be
// an ancestor.
std::optional<FolderFailure> create_directories(const std::filesystem::path& folder,
                                                std::filesystem::perms mode);

// Creates an empty file with `mode` (less the umask) unless something exists at the path:
// true when it was created, false when the path existed already.
std::expected<bool, std::error_code> create_exclusive(const std::filesystem::path& file,
                                                      std::filesystem::perms mode);

// Whether `file` is a regular file that this process may execute.
bool executable(const std::filesystem::path& file);

// Whether the path itself (a final link is not followed) belongs to this process's user and is
// writable by neither its group nor others, so that no one else can have changed it.
bool private_to_user(const std::filesystem::path& path);

}  // namespace platform::files
