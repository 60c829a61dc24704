/*
 * Deletes one path and reports what was deleted. `invoke` builds the title at once and leaves the
 * deletion to a change task that calls `run`, so the arguments are parsed and the path is resolved
 * twice, the first time just for the title. `run` looks at the entry without following a link and
 * then takes one of three ways: anything but a directory goes to `remove_entry`, an empty
 * directory is removed by itself, and a full one needs `recursive` and is counted before it goes.
 */
#include "extensions/fs/src/tools/delete.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::delete_ {

namespace {

namespace stdfs = std::filesystem;
namespace file_io = platform::file_io;
namespace json = core::json;
namespace view = extension_common::view;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "fs_delete";
constexpr char32_t icon = U'✗';

// A missing `recursive` stays false, so a directory with content is deleted only on explicit
// request.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("path", &Parameters::path, json::text),
    json::defaulted("recursive", &Parameters::recursive,
                    extension_common::parameters::lenient(json::flag)));

Title title(const context::Context& context, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    // Arguments that do not parse still get a title; `run` parses them again and returns the
    // error.
    if (!parameters) return Title::from_text(icon, "Delete a path");
    auto place = located(context, parameters->path, context.resolve_entry(parameters->path));
    return path_title(icon, "Delete", place.display, place.path);
}

std::unexpected<std::string> os(std::error_code code) {
    return std::unexpected(io::Error::os(code).message());
}

// A file or a link, the link itself.
std::expected<void, std::string> remove_entry(const stdfs::path& path) {
    // The plain removal comes first and the rest runs only when it fails. Its error is the one
    // reported unless the entry turns out to be a link.
    auto removed = file_io::remove_file(path);
    if (removed) return {};
    // Where links to directories are directory entries, they go as directories.
    auto metadata = file_io::metadata(path, false);
    if (!metadata || metadata->kind != file_io::Kind::Symlink) return os(removed.error());
    std::error_code code;
    // This removes the link and not its target. If the link is gone by now, `remove` returns false
    // without setting the code, which counts as deleted.
    stdfs::remove(path, code);
    if (code) return os(code);
    return {};
}

// An answer from the listing other than its end counts as not empty.
std::expected<bool, std::string> empty_directory(const stdfs::path& directory) {
    std::error_code code;
    stdfs::directory_iterator listing(directory, code);
    if (code) return os(code);
    // A default-constructed iterator marks the end, and `.` and `..` are never listed, so a fresh
    // listing equals it exactly when the directory holds nothing.
    return listing == stdfs::directory_iterator();
}

Change deleted(std::string message, std::string display, core::Spans spans) {
    nlohmann::json result = {
        {"action", "deleted"},
        {"message", std::move(message)},
        {"path", std::move(display)},
    };
    // The second part of the details stays empty: a deletion shows no diff rows.
    return Change{std::move(result), view::Details{std::move(spans), {}}};
}

}  // namespace

core::extension::tool::ToolInfo Delete::info() const {
    auto parameters = schema::object(
        {{"path", schema::path("src/main.rs")},
         {"recursive",
          schema::flag("Delete a directory that is not empty with everything in it.")}},
        {"path"});
    return {std::string(tool_name),
            "Deletes a file, symlink, or directory; a symlink is deleted without its target.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Delete::invoke(const nlohmann::json& arguments,
                                                                const core::session::Session&) {
    // The task may run after this call has returned, so it holds copies of the context and the
    // arguments instead of references.
    return change_task(title(context_, arguments),
                       [context = context_, arguments] { return run(context, arguments); });
}

std::expected<Change, std::string> Delete::run(const context::Context& context,
                                               const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    auto resolved = context.resolve_entry(parameters->path);
    if (!resolved) return std::unexpected(resolved.error().message());
    auto display = context.relative(*resolved);
    // With false the link itself is described. A link to a directory therefore takes the branch
    // for files below; if it were followed, the target's content would be deleted.
    auto metadata = file_io::metadata(*resolved, false);
    if (!metadata) return os(metadata.error());

    if (metadata->kind != file_io::Kind::Directory) {
        if (auto removed = remove_entry(*resolved); !removed) {
            return std::unexpected(std::move(removed).error());
        }
        // The kind comes from the metadata read before the removal, as there is nothing left to
        // ask afterwards. Whatever is neither a link nor a directory, a FIFO for instance, is
        // called a file.
        auto kind = metadata->kind == file_io::Kind::Symlink ? "symlink" : "file";
        return deleted(fmt::format("Deleted {} `{}`.", kind, display), display, {});
    }

    auto empty = empty_directory(*resolved);
    if (!empty) return std::unexpected(std::move(empty).error());
    std::error_code code;
    if (*empty) {
        // `remove` takes only an empty directory, so an entry put there since the listing makes it
        // fail instead of being deleted unasked.
        stdfs::remove(*resolved, code);
        if (code) return os(code);
        return deleted(fmt::format("Deleted empty directory `{}`.", display), display,
                       meta_spans({"empty"}));
    }
    if (!parameters->recursive) {
        return std::unexpected(fmt::format(
            "directory `{}` is not empty; set recursive to delete it with everything in it",
            display));
    }
    // The count must come before the deletion, which leaves nothing to count, and a tree that
    // cannot be listed ends the call while it is still whole.
    auto count = count_entries(*resolved);
    if (!count) return std::unexpected(count.error().message());
    auto phrase = view::count(*count, "entry", "entries");
    // Removes links inside the tree as links, never following them.
    stdfs::remove_all(*resolved, code);
    // Nothing is rolled back: entries that went before the error stay deleted.
    if (code) return os(code);
    return deleted(fmt::format("Deleted directory `{}` and the {} in it.", display, phrase),
                   display, meta_spans({phrase}));
}

// Each level counts its own entries and adds what its subdirectories return. A directory with
// `a.txt` and `sub`, which holds `b.txt`, gives 2 + 1 = 3.
io::Result<std::uint64_t> count_entries(const stdfs::path& directory) {
    std::error_code code;
    stdfs::directory_iterator listing(directory, code);
    if (code) return std::unexpected(io::Error::os(code));
    std::uint64_t count = 0;
    // When `increment` fails it sets the code and moves the iterator to the end, so the loop stops
    // as if it were done; only the check after the loop tells the two apart.
    for (auto end = stdfs::directory_iterator(); listing != end; listing.increment(code)) {
        ++count;
        // `symlink_status` gives a link's own type, so a link back to a folder above cannot send
        // the recursion round in a circle.
        auto status = listing->symlink_status(code);
        if (code) return std::unexpected(io::Error::os(code));
        if (status.type() == stdfs::file_type::directory)
            count += TRY(count_entries(listing->path()));
    }
    if (code) return std::unexpected(io::Error::os(code));
    return count;
}

}  // namespace fs::tools::delete_
