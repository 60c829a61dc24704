/*
 * Implements what the file tools have in common: showing a path, reading and writing a whole file,
 * and building the spans of titles, details and diffs. Callers resolve a path first and pass it
 * in; `open_file`, which `read_file` builds on, and `write_file` then open the parent folder and
 * reach the file by its bare name within that open folder. Platform calls fail with a
 * `std::error_code`, and the functions here hand it on as an `io::Error`, with a message of its
 * own where the code alone would not tell what happened. No state is kept between calls.
 */
#include "extensions/fs/src/tools.hpp"

#include <fmt/format.h>

#include "extensions/common/view/diff.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/fs/src/text.hpp"
#include "platform/file_replace.hpp"

namespace fs::tools {

namespace {

namespace stdfs = std::filesystem;
namespace file_io = platform::file_io;

// A bare `std::unexpected` converts to a failed `io::Result` of whatever success type, so each
// function here can return it directly.
std::unexpected<io::Error> os(std::error_code code) {
    return std::unexpected(io::Error::os(code));
}

}  // namespace

// The error of a failed resolution is dropped, as a title has no place for it; the delete and edit
// calls resolve the path again in `run` and return the error there.
Located located(const context::Context& context, std::string_view text,
                const io::Result<stdfs::path>& resolution) {
    if (resolution) return Located{context.relative(*resolution), *resolution};
    return Located{std::string(text), std::nullopt};
}

std::string not_a_file(std::string_view display) {
    return fmt::format("`{}` is not a file", display);
}

io::Result<std::optional<file_io::Reader>> open_file(const stdfs::path& path,
                                                     std::string_view display) {
    // `what` brings its own backticks, because the message about a folder puts words in front of
    // them.
    auto swapped = [&](std::string_view what) {
        return std::unexpected(
            io::Error(io::Kind::PermissionDenied,
                      fmt::format("{} was replaced by a link while it was being read", what)));
    };
    // A path that ends in a separator, such as `src/`, has an empty file name and can only mean a
    // directory.
    auto name = path.filename();
    if (name.empty()) return os(std::make_error_code(std::errc::is_a_directory));
    // A bare name such as `a.txt` has no parent path, so the current directory stands in for it.
    auto folder = file_io::Folder::open(path.has_parent_path() ? path.parent_path() : ".");
    if (!folder && folder.error() == std::errc::too_many_symbolic_link_levels)
        return swapped(fmt::format("a folder above `{}`", display));
    if (!folder) return os(folder.error());
    auto reader = file_io::Reader::open_in(*folder, name);
    if (!reader && reader.error() == std::errc::too_many_symbolic_link_levels)
        return swapped(fmt::format("`{}`", display));
    // Whatever is not the swapped-link case keeps its system error, so a missing file still reads
    // as missing.
    if (!reader) return os(reader.error());
    return std::move(*reader);
}

// Two layers come off here: `TRY` returns an error from opening, and an empty optional that is
// left means something other than a regular file, which becomes an invalid input error.
io::Result<std::string> read_file(const stdfs::path& path, std::string_view display) {
    auto reader = TRY(open_file(path, display));
    if (!reader) return std::unexpected(text::invalid_input(not_a_file(display)));
    auto bytes = reader->read_all();
    if (!bytes) return os(bytes.error());
    return std::move(*bytes);
}

// The checks go from the folder to the entry in it and then to the replacement, and no content is
// written before all of them have passed.
io::Result<void> write_file(const stdfs::path& path, std::string_view content,
                            std::optional<stdfs::perms> permissions) {
    auto display = context::display(path);
    auto name = path.filename();
    if (name.empty()) return os(std::make_error_code(std::errc::is_a_directory));
    auto folder = file_io::Folder::open(path.has_parent_path() ? path.parent_path() : ".");
    if (!folder) {
        if (folder.error() != std::errc::too_many_symbolic_link_levels) return os(folder.error());
        return std::unexpected(io::Error(
            io::Kind::PermissionDenied,
            fmt::format("a folder above `{}` was replaced by a link while it was being written",
                        display)));
    }
    // A missing entry is the new-file case and no failure. From here on `metadata` may therefore
    // hold an error, which is why each test below looks at it before using the kind.
    auto metadata = folder->metadata(name);
    if (!metadata && metadata.error() != std::errc::no_such_file_or_directory) {
        return os(metadata.error());
    }
    if (metadata && metadata->kind == file_io::Kind::Directory) {
        return os(std::make_error_code(std::errc::is_a_directory));
    }
    // A link passes this check and is left to the replacement, whose refusal `failed` turns into
    // the message about a link put there meanwhile.
    if (metadata && metadata->kind != file_io::Kind::File &&
        metadata->kind != file_io::Kind::Symlink) {
        return std::unexpected(text::invalid_input(not_a_file(display)));
    }
    // The order of the cases matters: an interrupted replacement has its own description, then
    // come the causes that have a message of their own, and what remains is told apart by whether
    // the file itself was being written.
    auto failed = [&](const file_io::ReplaceFailure& failure) -> std::unexpected<io::Error> {
        if (failure.interrupted) {
            return std::unexpected(
                io::Error(io::Kind::Other, file_io::describe(*failure.interrupted, display)));
        }
        // The same code from a write in place must not end here, since the last message below also
        // has to tell what became of the old content.
        if (failure.error == std::errc::too_many_symbolic_link_levels && !failure.in_place) {
            return std::unexpected(io::Error(
                io::Kind::PermissionDenied,
                fmt::format("`{}` was replaced by a link while it was being written", display)));
        }
        // Put there since it was looked at.
        if (failure.not_a_file && failure.error != std::errc::is_a_directory) {
            return std::unexpected(text::invalid_input(not_a_file(display)));
        }
        // Without a write in place the system error says enough. With one, the user also needs to
        // know why it was done and whether the old content is back.
        if (!failure.in_place) return os(failure.error);
        return std::unexpected(io::Error(
            io::Kind::Other,
            fmt::format(
                "`{}` was written in place, as {}, and the write failed, so {}: {}", display,
                file_io::describe(*failure.in_place),
                failure.restored ? "its old content was put back" : "the file may be incomplete",
                io::Error::os(failure.error).message()),
            failure.error));
    };
    // A file that cannot be written is refused before any temporary file exists.
    auto replacement = file_io::Replacement::begin(*folder, name, permissions);
    if (!replacement) return failed(replacement.error());
    // The new content takes its place with `commit`, not with `write`, so success may only be
    // reported once both have gone through.
    if (auto written = replacement->write(content); !written) return failed(written.error());
    if (auto committed = replacement->commit(); !committed) return failed(committed.error());
    return {};
}

io::Result<void> create_parent(const stdfs::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code code;
    // The return value is false when the folders already exist, which is no failure, so only the
    // code is looked at.
    stdfs::create_directories(parent, code);
    if (code) return os(code);
    return {};
}

io::Result<void> remove_if_exists(const stdfs::path& path) {
    // Removing at once, without asking first whether the file exists, leaves no gap in which it
    // could vanish and turn success into an error.
    auto removed = file_io::remove_file(path);
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
        return os(removed.error());
    }
    return {};
}

extension_common::tool::Title path_title(char32_t icon, std::string text, std::string_view display,
                                         const std::optional<stdfs::path>& path) {
    // The path follows the title text directly, so the blank between them has to be a span of its
    // own.
    core::Spans spans{core::Span::text(" ")};
    for (auto& span : extension_common::view::path::path(display, path)) {
        spans.push_back(std::move(span));
    }
    return extension_common::tool::Title(icon, std::move(text), std::move(spans));
}

core::Spans meta_spans(std::initializer_list<std::string_view> texts) {
    std::vector<core::Spans> parts;
    for (auto text : texts) {
        if (text.empty()) {
            // An empty text still adds a part, an empty one, and relies on `joined` to leave out
            // both the part and its separator.
            parts.emplace_back();
        } else {
            parts.push_back({core::Span::text(std::string(text), core::Style{.dim = true})});
        }
    }
    return extension_common::view::joined(std::move(parts));
}

ChangeView file_diff(std::string_view old_text, std::string_view new_text) {
    namespace diff = extension_common::view::diff;
    auto hunks = diff::hunks(diff::lines(old_text, new_text));
    auto stats = diff::stats(hunks);
    // The counts come from all hunks while the rows stop at 16, so a change of 40 lines is counted
    // in full above a shortened diff.
    return ChangeView{diff::stat_spans(stats.added, stats.removed), diff::rows(hunks, 16)};
}

}  // namespace fs::tools
