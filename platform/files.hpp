#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

// Creating the files and folders that hold the program's own data, with the permissions they
// must have from the first moment (std::filesystem creates with the umask's defaults).
namespace platform::files {

// Creates the folder and its missing ancestors; each folder created gets `mode` (less the
// umask). An existing folder is fine.
std::error_code create_directories(const std::filesystem::path& folder,
                                   std::filesystem::perms mode);

// Creates an empty file with `mode` (less the umask) unless something exists at the path:
// true when it was created, false when the path existed already.
std::expected<bool, std::error_code> create_exclusive(const std::filesystem::path& file,
                                                      std::filesystem::perms mode);

}  // namespace platform::files
