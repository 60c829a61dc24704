#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/span.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"
#include "platform/file_io.hpp"

// What several file tools share: safe file replacement and the pieces of their views.
namespace fs::tools {

// A path that a tool tried to resolve: what to show for it, and where it is when it resolved.
struct Located {
    std::string display;
    std::optional<std::filesystem::path> path;
};

// The display form of the resolved path, or the text as the model wrote it.
Located located(const context::Context& context, std::string_view text,
                const io::Result<std::filesystem::path>& resolution);

// "`{display}` is not a file".
std::string not_a_file(std::string_view display);

// A regular file at a resolved path opened for reading, none when something else is there. It is
// opened without blocking, so that a FIFO put in its place cannot hang the call, and reached one
// folder at a time without following any link: the path was resolved through its links, so a
// link on it now, the file's own name or a folder above it, was swapped in since and may lead out
// of the workspace.
io::Result<std::optional<platform::file_io::Reader>> open_file(const std::filesystem::path& path,
                                                               std::string_view display);

// The whole content of a regular file at a resolved path, opened as `open_file` opens it;
// anything else at the path is not a file.
io::Result<std::string> read_file(const std::filesystem::path& path, std::string_view display);

// Puts `content` at the resolved path whole or not at all: through a temporary file in the same
// folder, renamed over the file there or to a name that nothing holds yet. The file stays the
// user's: it keeps its permissions (unless `permissions` is given), owner, group and extended
// attributes, and where a new file cannot have them all, or the file has other links, the file
// itself is written, its old content put back when that fails and the failure saying so. The
// folder is reached without following links and a link at the path is refused, so that nothing
// swapped in since the path was resolved can send the write elsewhere.
io::Result<void> write_file(const std::filesystem::path& path, std::string_view content,
                            std::optional<std::filesystem::perms> permissions = std::nullopt);

// Creates the missing folders above the path.
io::Result<void> create_parent(const std::filesystem::path& path);

// Removes a file; one that is already gone counts as removed.
io::Result<void> remove_if_exists(const std::filesystem::path& path);

// A call title whose spans show a path, linked to the file when there is one.
extension_common::tool::Title path_title(char32_t icon, std::string text, std::string_view display,
                                         const std::optional<std::filesystem::path>& path);

// One line of dim detail texts joined by " · "; empty texts leave nothing behind.
core::Spans meta_spans(std::initializer_list<std::string_view> texts);

// What a change does to a file: the counts of added and removed lines, and the diff rows.
struct ChangeView {
    core::Spans counts;
    std::vector<extension_common::view::Row> rows;
};

// The change view between the text on disk (empty for a new file) and the new text, at most 16
// rows.
ChangeView file_diff(std::string_view old_text, std::string_view new_text);

}  // namespace fs::tools
