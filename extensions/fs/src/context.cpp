/*
 * Turns paths given by callers into disk paths confined to one root directory, and turns disk
 * paths back into short text for messages. Checking has two stages: `confined` works on the names
 * alone, and the resolvers then ask the disk and test the canonical result against the root again,
 * since a link can lead out of it. The resolvers differ in what they accept: one needs an existing
 * target, one allows missing names at the end, and one keeps a final link as it is.
 */
#include "extensions/fs/src/context.hpp"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/fs/src/text.hpp"
#include "platform/file_io.hpp"

namespace fs::context {

namespace {

namespace stdfs = std::filesystem;

// The names of a path, without the empty name that a trailing separator leaves.
std::vector<stdfs::path> components(const stdfs::path& path) {
    std::vector<stdfs::path> result;
    for (const auto& component : path) {
        if (!component.empty()) result.push_back(component);
    }
    return result;
}

bool same(const stdfs::path& a, const stdfs::path& b) {
    return components(a) == components(b);
}

// Missing, or below a file: either way the entry is not there.
bool is_missing(std::error_code code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

}  // namespace

// The root name and root directory are gathered apart from the other names, so `..` can remove a
// name but not the root. For `/a/./b/../c` the names end as `a` and `c`, giving `/a/c`; `/a/../..`
// fails at the second `..` instead of staying at `/`.
io::Result<stdfs::path> normalize(const stdfs::path& path) {
    stdfs::path root;
    std::vector<stdfs::path> names;
    for (const auto& component : path) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (names.empty()) {
                return std::unexpected(text::invalid_input(
                    fmt::format("path `{}` cannot be normalized", display(path))));
            }
            names.pop_back();
        } else if (names.empty() &&
                   (component == path.root_name() || component == path.root_directory())) {
            root /= component;
        } else {
            names.push_back(component);
        }
    }
    for (const auto& name : names)
        root /= name;
    return root;
}

std::string display(const stdfs::path& path) {
    return core::json::utf8::lossy(path.native());
}

// Whole names are compared, so `/work` is not a base of `/workspace`, as a plain text prefix would
// be. The size check must come first because `std::equal` reads as many names as `prefix` holds.
bool starts_with(const stdfs::path& path, const stdfs::path& base) {
    auto names = components(path);
    auto prefix = components(base);
    if (prefix.size() > names.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), names.begin());
}

// The root is kept in canonical form because the resolvers compare canonical paths with it; a root
// stored as a link would make those comparisons fail.
io::Result<Context> Context::create(const stdfs::path& root) {
    std::error_code code;
    auto canonical = stdfs::canonical(root, code);
    if (code) return std::unexpected(io::Error::os(code));
    if (!stdfs::is_directory(canonical, code)) {
        return std::unexpected(text::invalid_input(
            fmt::format("file system root `{}` is not a directory", display(canonical))));
    }
    return Context(std::move(canonical));
}

io::Error Context::outside(const stdfs::path& path) const {
    return io::Error(
        io::Kind::PermissionDenied,
        fmt::format("path `{}` is outside file system root `{}`", display(path), display(root())));
}

io::Result<stdfs::path> Context::confined(const stdfs::path& path) const {
    // Checked before anything else: every lookup below would see the path cut at the NUL.
    if (auto refused = core::text::refuse_nul("path", path.native())) {
        return std::unexpected(text::invalid_input(std::move(*refused)));
    }
    // `..` is removed before links are looked up, so `link/../x` means the `x` beside the link,
    // wherever the link points. An absolute path is compared with the canonical root, so one
    // spelled through a link to the root is refused.
    stdfs::path joined = path.is_absolute() ? path : root() / path;
    auto normal = TRY(normalize(joined));
    if (!starts_with(normal, root())) return std::unexpected(outside(normal));
    return normal;
}

io::Result<stdfs::path> Context::resolve_existing(const stdfs::path& path) const {
    auto confined_path = TRY(confined(path));
    std::error_code code;
    auto canonical = stdfs::canonical(confined_path, code);
    if (code) {
        // A dangling link also ends here, since `canonical` needs the target to exist.
        if (is_missing(code)) {
            return std::unexpected(io::Error(
                io::Kind::NotFound, fmt::format("`{}` does not exist", relative(confined_path))));
        }
        return std::unexpected(io::Error::os(code));
    }
    if (!starts_with(canonical, root())) return std::unexpected(outside(canonical));
    return canonical;
}

io::Result<stdfs::path> Context::search_path(const std::optional<stdfs::path>& path) const {
    if (!path) return root();
    return resolve_existing(*path);
}

io::Result<stdfs::path> Context::resolve_for_write(const stdfs::path& path) const {
    auto confined_path = TRY(confined(path));
    stdfs::path current = confined_path;
    std::vector<stdfs::path> missing;
    // Climbs until something exists, noting the missing names deepest first. With only `/w/a` on
    // disk, `/w/a/b/c.txt` leaves `c.txt`, `b` in `missing` and `/w/a` in `current`.
    while (true) {
        // With `false` a link is reported as itself, so a dangling link stops the climb and then
        // fails in `canonical`, rather than being taken for a free name.
        auto metadata = platform::file_io::metadata(current, false);
        if (metadata) break;
        if (!is_missing(metadata.error())) return std::unexpected(io::Error::os(metadata.error()));
        auto name = current.filename();
        // The filename is empty once the climb reaches the bare root directory; without this exit
        // the loop would not end, because the parent of `/` is `/`.
        if (name.empty()) {
            return std::unexpected(text::invalid_input(
                fmt::format("path `{}` has no existing ancestor", display(confined_path))));
        }
        missing.push_back(std::move(name));
        current = current.parent_path();
    }
    std::error_code code;
    auto result = stdfs::canonical(current, code);
    if (code) return std::unexpected(io::Error::os(code));
    if (!starts_with(result, root())) return std::unexpected(outside(result));
    // Reverse order puts the highest missing name first, so `b` goes before `c.txt`. The names
    // hold no `..`, as `confined` has removed them.
    for (auto name = missing.rbegin(); name != missing.rend(); ++name)
        result /= *name;
    if (!starts_with(result, root())) return std::unexpected(outside(result));
    return result;
}

io::Result<stdfs::path> Context::resolve_entry(const stdfs::path& path) const {
    auto confined_path = TRY(confined(path));
    if (same(confined_path, root())) {
        return std::unexpected(
            io::Error(io::Kind::PermissionDenied, "the file system root itself cannot be changed"));
    }
    // The target is resolved just for the check: it must exist and lie inside the root, even
    // though the returned path names the link and not the target.
    if (auto existing = resolve_existing(confined_path); !existing) {
        auto metadata = platform::file_io::metadata(confined_path, false);
        if (existing.error().kind() == io::Kind::NotFound && metadata &&
            metadata->kind == platform::file_io::Kind::Symlink) {
            return std::unexpected(io::Error(
                io::Kind::NotFound,
                fmt::format("cannot change symlink `{}`: its target cannot be resolved within the "
                            "file system root",
                            relative(confined_path))));
        }
        return std::unexpected(existing.error());
    }
    // Only the parent is made canonical. If `/w/link` points to `/w/data/f`, the result is
    // `/w/link`, so a delete or move acts on the link.
    auto parent = confined_path.parent_path();
    auto name = confined_path.filename();
    if (parent.empty() || name.empty()) return confined_path;
    auto canonical_parent = TRY(resolve_existing(parent));
    return canonical_parent / name;
}

std::string Context::relative(const stdfs::path& path) const {
    if (!starts_with(path, root())) return display(path);
    auto names = components(path);
    // The root directory counts as a name here: `/w` has two, so for `/w/a/b` the text starts at
    // index 2 and becomes `a/b`.
    auto skip = components(root()).size();
    if (names.size() == skip) return ".";
    std::string result;
    for (std::size_t i = skip; i < names.size(); ++i) {
        if (i > skip) result += '/';
        result += core::json::utf8::lossy(names[i].native());
    }
    return result;
}

}  // namespace fs::context
