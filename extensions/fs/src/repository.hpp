#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The lines that a git repository's uncommitted changes add and delete, from the `git` program.
// No setting of the repository itself can make these runs start another program.
namespace fs::repository {

struct Edits {
    std::uint64_t added = 0;
    std::uint64_t deleted = 0;
    friend bool operator==(const Edits&, const Edits&) = default;
};

// Polled while git runs; true ends the run, which then gives nothing.
using Stopped = std::function<bool()>;

// Untracked files larger than this are not counted.
inline constexpr std::uint64_t max_untracked_bytes = 1'048'576;

// The first `git` in an absolute directory of PATH that may be executed.
std::optional<std::filesystem::path> find_git();

// Runs git in `directory` with the arguments (and environment changes) and gives its standard
// output, invalid UTF-8 replaced; nothing when git is missing, fails or is stopped.
std::optional<std::string> git(
    const std::filesystem::path& directory, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {},
    const Stopped& stopped = {});

// The changes of the repository that holds `root` against its last commit (against the empty
// tree before the first), untracked text files counted as added; nothing outside a repository.
std::optional<Edits> edits(const std::filesystem::path& root, const Stopped& stopped = {});

// The lines of an untracked file: 0 unless it is a regular file itself (not a link) of at most
// `max_untracked_bytes` without a NUL byte.
std::uint64_t untracked_lines(const std::filesystem::path& path);

}  // namespace fs::repository
