/*
 * Turns the JSON arguments of a call into one move on disk and into the title that announces it.
 * `invoke` builds the title at once and hands `run` to a task together with its own copies of the
 * context and the arguments. `run` resolves both paths, goes through its refusals, creates the
 * parent folder and then calls `rename`, which falls back on `copy` across file systems. The title
 * and `run` share `form` and `Move::destination`, so both read the arguments alike and aim at the
 * same entry.
 */
#include "extensions/fs/src/tools/move.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"

namespace fs::tools::move {

namespace {

namespace stdfs = std::filesystem;
namespace file_io = platform::file_io;
namespace json = core::json;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "fs_move";
constexpr char32_t icon = U'⇄';

// The names here must match those that `info` puts into the schema, since `run` and `title` read
// the arguments through this form.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("source", &Parameters::source, json::text),
    json::required("destination", &Parameters::destination, json::text),
    json::defaulted("overwrite", &Parameters::overwrite,
                    extension_common::parameters::lenient(json::flag)));

// Arguments that do not parse give a plain title and no error here; `run` parses them again and
// returns the message.
Title title(const context::Context& context, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return Title::from_text(icon, "Move a path");
    auto source = located(context, parameters->source, context.resolve_entry(parameters->source));
    auto destination = located(context, parameters->destination,
                               Move::destination(context, parameters->destination));
    core::Spans spans{core::Span::text(" ")};
    for (auto& span : extension_common::view::path::change(source.display, destination.display)) {
        spans.push_back(std::move(span));
    }
    return Title(icon, "Move", std::move(spans));
}

// Whatever is neither a link nor a directory is called a file, special files included.
std::string_view kind_word(const file_io::Metadata& metadata) {
    switch (metadata.kind) {
        case file_io::Kind::Symlink:
            return "symlink";
        case file_io::Kind::Directory:
            return "directory";
        default:
            return "file";
    }
}

std::unexpected<io::Error> os(std::error_code code) {
    return std::unexpected(io::Error::os(code));
}

// Copies the file beside the destination and renames the copy into place, so that a link at
// the destination is replaced and never written through.
io::Result<void> copy(const stdfs::path& source, const stdfs::path& destination,
                      const file_io::Metadata& metadata) {
    // A bare name such as `b.txt` has no parent path, so its folder is ".". The temporary file has
    // to lie in the destination's own folder, because the final rename works only within one file
    // system.
    auto directory = destination.has_parent_path() ? destination.parent_path() : stdfs::path(".");
    auto temp = file_io::TempFile::create(directory, ".", ".tmp");
    if (!temp) return os(temp.error());
    std::error_code code;
    // The temporary file exists already, and `copy_file` fails on an existing target unless it is
    // told to overwrite.
    stdfs::copy_file(source, temp->path(), stdfs::copy_options::overwrite_existing, code);
    if (code) return os(code);
    // Permissions and synced data come before the rename, so the destination's name switches to a
    // finished file. A failure up to that point leaves the destination as it was.
    if (auto set = temp->set_permissions(metadata.permissions); !set) return os(set.error());
    if (auto synced = temp->sync(); !synced) return os(synced.error());
    if (auto renamed = temp->rename_to(destination); !renamed) return os(renamed.error());
    return {};
}

}  // namespace

core::extension::tool::ToolInfo Move::info() const {
    auto parameters = schema::object(
        {{"source", schema::text("File or directory to move, relative to the workspace root; "
                                 "avoid absolute paths.")},
         {"destination", schema::text("Full path that the entry gets, relative to the workspace "
                                      "root, such as `src/new.rs` rather than `src`.")},
         {"overwrite", schema::flag("Replace an existing file at `destination`.")}},
        {"source", "destination"});
    return {std::string(tool_name),
            "Moves or renames a file or directory; missing parent directories are created.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Move::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    // The lambda holds copies of the context and the arguments, so it does not depend on this
    // object or on the caller's JSON.
    return change_task(title(context_, arguments),
                       [context = context_, arguments] { return run(context, arguments); });
}

io::Result<stdfs::path> Move::destination(const context::Context& context,
                                          const stdfs::path& text) {
    auto entry = context.resolve_entry(text);
    // Success and every error but NotFound are final here; the steps below deal with a path that
    // has no entry or a link without its target.
    if (entry || entry.error().kind() != io::Kind::NotFound) return entry;
    // A link whose target is missing is replaced as the link itself, inside its canonical
    // folder; resolving it for writing would follow it.
    auto confined = TRY(context.confined(text));
    auto metadata = file_io::metadata(confined, false);
    if (metadata && metadata->kind == file_io::Kind::Symlink) {
        auto parent = TRY(context.resolve_existing(confined.parent_path()));
        // For a link `a/link` whose target is missing, this gives the resolved folder `a` joined
        // with `link`, so the link's own name is what gets replaced.
        return parent / confined.filename();
    }
    return context.resolve_for_write(text);
}

std::expected<Change, std::string> Move::run(const context::Context& context,
                                             const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    auto source = context.resolve_entry(parameters->source);
    if (!source) return std::unexpected(source.error().message());
    auto target = destination(context, parameters->destination);
    if (!target) return std::unexpected(target.error().message());
    auto from = context.relative(*source);
    auto to = context.relative(*target);

    // Two paths that each start with the other are equal. This test must come before the next one,
    // which equal paths would also meet, giving the wrong message.
    if (context::starts_with(*source, *target) && context::starts_with(*target, *source)) {
        return std::unexpected(fmt::format("`{}` is already at `{}`", from, to));
    }
    // With source `a/b` and target `a/b/c` the target starts with the source, so the directory
    // would end up below itself.
    if (context::starts_with(*target, *source)) {
        return std::unexpected(fmt::format("cannot move `{}` into itself", from));
    }
    // Links are not followed, so a link to a directory counts as a link and not as a directory.
    auto metadata = file_io::metadata(*source, false);
    if (!metadata) return std::unexpected(io::Error::os(metadata.error()).message());
    bool directory = metadata->kind == file_io::Kind::Directory;

    // The `overwrite` flag is looked at last: an existing directory is refused with or without it,
    // and so is a directory that would replace a file. The hint to set it thus appears just where
    // setting it helps.
    if (auto existing = file_io::metadata(*target, false)) {
        if (existing->kind == file_io::Kind::Directory) {
            return std::unexpected(
                fmt::format("`{}` is an existing directory; give the full destination path, such "
                            "as `{}/{}`",
                            to, to, file_name(*source)));
        }
        if (directory) {
            return std::unexpected(
                fmt::format("cannot replace file `{}` with directory `{}`", to, from));
        }
        if (!parameters->overwrite) {
            return std::unexpected(
                fmt::format("`{}` already exists; set overwrite to replace it", to));
        }
    } else if (auto error = io::Error::os(existing.error()); error.kind() != io::Kind::NotFound) {
        return std::unexpected(error.message());
    }

    // This is the first step that changes the disk; it follows all the checks so that a refused
    // move leaves no new folders behind.
    if (auto created = create_parent(*target); !created) {
        return std::unexpected(created.error().message());
    }
    if (auto moved = rename(*source, *target, *metadata); !moved) {
        return std::unexpected(moved.error().message());
    }
    // `metadata` was read before the move, when the entry was still at its old path, and so still
    // tells its kind.
    nlohmann::json result = {
        {"action", "moved"},
        {"from", from},
        {"message", fmt::format("Moved {} `{}` to `{}`.", kind_word(*metadata), from, to)},
        {"path", to},
    };
    return Change{std::move(result), {}};
}

// An existing file at the destination is replaced, so callers settle the question of overwriting
// first, as `run` does.
io::Result<void> rename(const stdfs::path& source, const stdfs::path& destination,
                        const file_io::Metadata& metadata) {
    std::error_code code;
    stdfs::rename(source, destination, code);
    if (!code) return {};
    bool copyable =
        metadata.kind != file_io::Kind::Directory && metadata.kind != file_io::Kind::Symlink;
    // Only the cross-device error leads to a copy, and only for what is neither a directory nor a
    // link; any other failure is returned as it came.
    if (code != std::errc::cross_device_link || !copyable) return os(code);
    TRY_VOID(copy(source, destination, metadata));
    // The source goes only once the copy has its final name. If the removal fails, the error is
    // returned with both files in place.
    if (auto removed = file_io::remove_file(source); !removed) return os(removed.error());
    return {};
}

std::string file_name(const stdfs::path& path) {
    // Bytes that are not valid UTF-8 are replaced, so the name can stand in a message; `a/b.txt`
    // gives `b.txt`.
    return core::json::utf8::lossy(path.filename().native());
}

}  // namespace fs::tools::move
