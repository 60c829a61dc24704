#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The files that the browser tools write, upload and download, all kept inside the workspace.
namespace browser::files {

// A workspace file to write.
struct Target {
    std::filesystem::path path;  // real and absolute, links followed where the path exists
    std::string display;         // relative to the workspace, "/"-separated, for messages

    // The model's path inside `root` (the current directory when none is given).
    static std::expected<Target, std::string> resolve(
        const std::optional<std::filesystem::path>& root, std::string_view path);

    // Writes the bytes, creating missing folders and replacing an existing file in one step (it
    // stays the user's file; a new one gets the usual bits less the umask).
    std::expected<void, std::string> write(std::string_view bytes) const;
};

// The real paths of the given workspace files, in order; the first error otherwise.
std::expected<std::vector<std::string>, std::string> uploads(
    const std::optional<std::filesystem::path>& root, std::span<const std::string> paths);

// Moves a finished download into the workspace folder `downloads` under a free name made from
// the suggested one; the workspace-relative name it got.
std::expected<std::string, std::string> receive(const std::filesystem::path& downloaded,
                                                const std::optional<std::filesystem::path>& root,
                                                std::string_view suggested);

// The name a download is stored under before collisions: the suggested name's last segment
// without control characters, reserved characters, surrounding blanks and leading dots.
std::string download_name(std::string_view suggested);

// The path with "." and ".." resolved by its text alone.
std::filesystem::path normalize(const std::filesystem::path& path);

// The path with the links of its existing part followed.
std::expected<std::filesystem::path, std::error_code> real(const std::filesystem::path& path);

}  // namespace browser::files
