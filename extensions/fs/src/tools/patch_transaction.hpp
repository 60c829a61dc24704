#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/seen.hpp"

// One `fs_patch` call as a transaction: every file operation is checked and computed in memory
// first; only then is anything written, and a failed write puts every path back as it was. A
// removed file is only set aside until the whole patch has succeeded.
namespace fs::tools::patch {

// What the patch leaves at one path: bytes to write, or none to remove it, and the permissions
// to give the written file.
struct Planned {
    std::optional<std::string> content;
    std::optional<std::filesystem::perms> permissions;
};

// Ordered by path components; a later operation on a path replaces the earlier entry.
using Plan = std::map<std::filesystem::path, Planned>;

// The two steps of the commit that change the disk. Tests replace them to make one fail; the
// rollback always works on the disk itself.
struct Disk {
    // Creates the missing parent folders, then puts the content there whole, with the
    // permissions.
    std::function<io::Result<void>(const std::filesystem::path&, const Planned&)> write;
    // Takes the file or link away, set aside under a hidden name in its folder so that a
    // rollback can rename it back as the same file: that name, none when it was already gone.
    std::function<io::Result<std::optional<std::filesystem::path>>(const std::filesystem::path&)>
        remove;
};
Disk real_disk();

// Applies the patch completely or not at all. The result is the object with "files", one
// record per file operation, and "message".
io::Result<nlohmann::json> execute(const context::Context& context, std::string_view patch_text,
                                   const seen::Seen& seen, const Disk& disk = real_disk());

// The content of the path as the patch sees it so far: the plan's when it holds the path (none
// for a planned removal), else the file's bytes; none when there is no file.
io::Result<std::optional<std::string>> current_content(const Plan& plan,
                                                       const std::filesystem::path& path);

// The bytes as text, refused when they are not UTF-8; `display` names the file.
io::Result<std::string_view> text(std::string_view bytes, std::string_view display);

// A placement failure with the file it happened in.
io::Error in_diff(std::string_view display, const io::Error& failure);

}  // namespace fs::tools::patch
