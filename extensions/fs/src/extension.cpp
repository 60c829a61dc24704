/*
 * Assembles the file system extension from its instructions, its tools and its directory widget.
 * `create` validates the root by building a context, and `extension` hands that context to each
 * tool and the root path alone to the widget.
 */
#include "extensions/fs/src/extension.hpp"

#include <memory>

#include "extensions/fs/src/tools/delete.hpp"
#include "extensions/fs/src/tools/edit.hpp"
#include "extensions/fs/src/tools/glob.hpp"
#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/src/tools/move.hpp"
#include "extensions/fs/src/tools/patch.hpp"
#include "extensions/fs/src/tools/read.hpp"
#include "extensions/fs/src/tools/read_image.hpp"
#include "extensions/fs/src/tools/write.hpp"
#include "extensions/fs/src/widgets/directory.hpp"

namespace fs {

// The text is a raw string, so line breaks and leading spaces reach the model as they stand; the
// space before each unchanged line belongs to the diff format and must survive reformatting. The
// counts in the sample header fit its body: two unchanged lines and one removed make 3 old lines,
// two unchanged and two added make 4 new ones.
const std::string_view usage =
    R"(Use the `fs_*` tools to read, find, search, and change files instead of `terminal`. Give them paths relative to the workspace root, as they return them, rather than absolute paths. Read related files together in one `fs_read` call, giving each path its own `offset` and `limit` when needed; it shows binary files as hexdumps, so look at images with `fs_read_image` instead. The tools refuse to change a file that changed since you last read it; read it again first.

`fs_patch` applies a unified diff, as `diff -u` or `git diff` prints it, to one or more files at once:

--- a/src/lib.rs
+++ b/src/lib.rs
@@ -10,3 +10,4 @@
 unchanged line
-removed line
+added line
+another added line
 unchanged line

Every hunk line starts with a space when it is unchanged, empty ones too, `-` when it is removed, or `+` when it is added. Copy about three unchanged lines around each change exactly from the file; the line numbers only guide the search. Use `/dev/null` as the old path to create a file and as the new path to delete one, and different old and new paths to move one.)";

io::Result<FileSystem> FileSystem::create(const std::filesystem::path& root) {
    return FileSystem(TRY(context::Context::create(root)));
}

core::extension::Extension FileSystem::extension() const {
    core::extension::Extension extension{
        "fs",
        "File system tools with a configurable workspace boundary, and a widget that shows the "
        "workspace and its git changes.",
        {}};
    auto& items = extension.items;
    items.emplace_back(core::extension::ExtensionType::Instructions{std::string(usage)});
    // `T` appears in no parameter, so it can't be deduced and the calls below name it through
    // `operator()`. Each tool is converted to a pointer to the base type before it is added, so
    // they all enter `items` as the same type.
    auto tool = [&]<class T>() {
        std::shared_ptr<core::extension::tool::Tool> made = std::make_shared<T>(context_);
        items.emplace_back(std::move(made));
    };
    tool.operator()<tools::read::Read>();
    tool.operator()<tools::read_image::ReadImage>();
    tool.operator()<tools::glob::Glob>();
    tool.operator()<tools::grep::Grep>();
    tool.operator()<tools::edit::Edit>();
    tool.operator()<tools::write::Write>();
    tool.operator()<tools::patch::Patch>();
    tool.operator()<tools::move::Move>();
    tool.operator()<tools::delete_::Delete>();
    // The conversion to the base pointer serves the same purpose as in `tool`.
    std::shared_ptr<core::extension::widget::Widget> widget =
        std::make_shared<widgets::directory::Directory>(context_.root());
    items.emplace_back(std::move(widget));
    return extension;
}

}  // namespace fs
