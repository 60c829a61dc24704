#include "extensions/fs/src/tools.hpp"

#include <fmt/format.h>

#include "extensions/common/view/diff.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/fs/src/text.hpp"
#include "platform/file_io.hpp"

namespace fs::tools {

namespace {

namespace stdfs = std::filesystem;
namespace file_io = platform::file_io;

std::unexpected<io::Error> os(std::error_code code) {
    return std::unexpected(io::Error::os(code));
}

}  // namespace

Located located(const context::Context& context, std::string_view text,
                const io::Result<stdfs::path>& resolution) {
    if (resolution) return Located{context.relative(*resolution), *resolution};
    return Located{std::string(text), std::nullopt};
}

std::string not_a_file(std::string_view display) {
    return fmt::format("`{}` is not a file", display);
}

io::Result<std::string> read_file(const stdfs::path& path, std::string_view display) {
    auto reader = file_io::Reader::open_entry(path);
    if (!reader && reader.error() == std::errc::too_many_symbolic_link_levels) {
        return std::unexpected(
            io::Error(io::Kind::PermissionDenied,
                      fmt::format("`{}` was replaced by a link while it was being read", display)));
    }
    if (!reader) return os(reader.error());
    if (!*reader) return std::unexpected(text::invalid_input(not_a_file(display)));
    auto bytes = (*reader)->read_all();
    if (!bytes) return os(bytes.error());
    return std::move(*bytes);
}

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
    auto metadata = folder->metadata(name);
    if (!metadata && metadata.error() != std::errc::no_such_file_or_directory) {
        return os(metadata.error());
    }
    bool exists = metadata.has_value();
    if (exists && metadata->kind == file_io::Kind::Symlink) {
        return std::unexpected(io::Error(
            io::Kind::PermissionDenied,
            fmt::format("`{}` was replaced by a link while it was being written", display)));
    }
    if (exists && metadata->kind == file_io::Kind::Directory) {
        return os(std::make_error_code(std::errc::is_a_directory));
    }
    if (exists && metadata->kind != file_io::Kind::File) {
        return std::unexpected(text::invalid_input(not_a_file(display)));
    }
    if (exists) {
        // A file that cannot be written is refused before any temporary file exists.
        if (auto writable = folder->probe_writable(name); !writable) return os(writable.error());
        if (!permissions) permissions = metadata->permissions;
    }

    // A new file gets the usual bits less the umask; a replacement gets its own from the start,
    // so that its content is never readable by more users than the file's.
    auto mode = permissions.value_or(stdfs::perms::owner_read | stdfs::perms::owner_write |
                                     stdfs::perms::group_read | stdfs::perms::group_write |
                                     stdfs::perms::others_read | stdfs::perms::others_write);
    auto temp = file_io::TempFile::create(
        *folder, ".", ".tmp", exists ? stdfs::perms::owner_read | stdfs::perms::owner_write : mode);
    if (!temp) {
        if (!exists || io::Error::os(temp.error()).kind() != io::Kind::PermissionDenied) {
            return os(temp.error());
        }
        if (auto written = folder->overwrite(name, content); !written) {
            return std::unexpected(io::Error(
                io::Kind::Other,
                fmt::format("`{}` was written in place, as its folder takes no new file, and the "
                            "write failed, so the file may be incomplete: {}",
                            display, io::Error::os(written.error()).message()),
                written.error()));
        }
        return {};
    }
    // On any failure below, the temporary file is removed as it goes out of scope.
    if (permissions) {
        if (auto set = temp->set_permissions(*permissions); !set) return os(set.error());
    }
    if (auto written = temp->write(content); !written) return os(written.error());
    if (auto synced = temp->sync(); !synced) return os(synced.error());
    if (exists) {
        if (auto renamed = temp->rename_to(name); !renamed) return os(renamed.error());
    } else if (auto renamed = temp->rename_new(name); !renamed) {
        return os(renamed.error());
    }
    return {};
}

io::Result<void> create_parent(const stdfs::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code code;
    stdfs::create_directories(parent, code);
    if (code) return os(code);
    return {};
}

io::Result<void> remove_if_exists(const stdfs::path& path) {
    auto removed = file_io::remove_file(path);
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
        return os(removed.error());
    }
    return {};
}

extension_common::tool::Title path_title(char32_t icon, std::string text, std::string_view display,
                                         const std::optional<stdfs::path>& path) {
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
    return ChangeView{diff::stat_spans(stats.added, stats.removed), diff::rows(hunks, 16)};
}

}  // namespace fs::tools
