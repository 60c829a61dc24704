#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

// For tests of what a machine's limits do: work in a forked child under a file-size limit or as
// another user, and small file systems that fill.
namespace platform::tests {

// How the child ended, and the text its work returned.
struct LimitedEnd {
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string output;
};

// Runs `work` in a forked child whose files may not grow past `file_size_limit` bytes; signals
// keep their defaults there unless `work` changes them. What `work` returns comes back as
// `output` and the child exits with 0 (3 when `work` throws). A child still running after a
// minute is killed.
LimitedEnd run_limited(std::uint64_t file_size_limit, const std::function<std::string()>& work);

// As `run_limited`, but the child runs as the user `uid` and the group `gid` (with no other
// groups) instead, without a limit: what another user may do. Only a privileged process can.
LimitedEnd run_as(std::uint32_t uid, std::uint32_t gid, const std::function<std::string()>& work);

// Mounts a tmpfs of `bytes` bytes on the existing folder; fails where this process may not.
std::expected<void, std::error_code> mount_tmpfs(const std::filesystem::path& folder,
                                                 std::uint64_t bytes);
// Unmounts what `mount_tmpfs` mounted, even while it is busy.
void unmount(const std::filesystem::path& folder);

}  // namespace platform::tests
