#include "extensions/web/src/save.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.hpp"

namespace web::save {

namespace fs = std::filesystem;

namespace {

std::string os(const std::error_code& code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

// Whether `path` is `root` or lies below it, part by part.
bool within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

fs::path normalize(const fs::path& path) {
    fs::path out = path.root_path();
    std::vector<fs::path> parts;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!path.has_root_path())
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    for (const auto& part : parts)
        out /= part;
    return out;
}

std::expected<fs::path, std::error_code> real(const fs::path& path) {
    std::vector<fs::path> names;
    fs::path at = path;
    while (!platform::file_io::metadata(at, false)) {
        if (!at.has_parent_path() || !at.has_filename() || at.parent_path() == at) return path;
        names.push_back(at.filename());
        at = at.parent_path();
    }
    std::error_code code;
    fs::path out = fs::canonical(at, code);
    if (code) return std::unexpected(code);
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        out /= *name;
    return out;
}

core::Result<Target> Target::resolve(const std::optional<fs::path>& root,
                                     std::string_view save_to) {
    fs::path base;
    if (root) {
        base = *root;
    } else {
        std::error_code code;
        base = fs::current_path(code);
        if (code)
            return core::fail(fmt::format("failed to get the current directory: {}", os(code)));
    }
    fs::path normal_root = normalize(base);
    fs::path path = normalize(normal_root / fs::path(save_to));
    if (!within(path, normal_root))
        return core::fail(fmt::format("`{}` is outside the workspace", save_to));
    if (path == normal_root) return core::fail(fmt::format("`{}` is not a file path", save_to));
    std::string display = path.lexically_relative(normal_root).generic_string();
    auto real_root = real(normal_root);
    if (!real_root)
        return core::fail(
            fmt::format("failed to resolve `{}`: {}", save_to, os(real_root.error())));
    auto real_path = real(path);
    if (!real_path)
        return core::fail(
            fmt::format("failed to resolve `{}`: {}", save_to, os(real_path.error())));
    if (!within(*real_path, *real_root) || *real_path == *real_root)
        return core::fail(fmt::format("`{}` is outside the workspace", save_to));
    return Target{std::move(*real_path), std::move(display), std::move(*real_root)};
}

core::Result<Saved> Target::save(const Source& source, std::uint64_t limit) const {
    auto failed = [&](const std::string& why) {
        return core::fail(fmt::format("failed to save the response to `{}`: {}", display, why));
    };
    auto metadata = platform::file_io::metadata(path, true);
    if (metadata && metadata->kind == platform::file_io::Kind::Directory)
        return core::fail(fmt::format("`{}` is a directory", display));
    fs::path folder = path.parent_path();
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) return failed(os(code));
    // A name of its own: parallel saves never share one, and a link planted at a foreseeable
    // name is never written through (the file is created exclusively).
    auto temp =
        platform::file_io::TempFile::create(folder, "." + path.filename().string() + ".", ".part");
    if (!temp) return failed(os(temp.error()));
    if (auto set = temp->set_permissions(fs::perms(0644)); !set) return failed(os(set.error()));
    std::vector<char> buffer(256 * 1024);
    std::uint64_t copied = 0;
    while (copied <= limit) {
        // At most one byte past the limit is asked for.
        std::uint64_t room = limit + 1 - copied;
        std::span<char> chunk(
            buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room)));
        auto n = source(chunk);
        if (!n) return failed(n.error());
        if (*n == 0) break;
        std::uint64_t keep = std::min<std::uint64_t>(*n, limit - std::min(limit, copied));
        if (keep > 0) {
            if (auto written = temp->write(std::string_view(chunk.data(), keep)); !written)
                return failed(os(written.error()));
        }
        copied += *n;
    }
    // The temporary file goes with `temp` when the body was too long.
    if (copied > limit) return Saved{limit, false};
    // A link put into the path since it was resolved must not carry the file outside.
    auto parent = real(folder);
    if (!parent || !within(*parent, real_root))
        return core::fail(fmt::format("`{}` is outside the workspace", display));
    if (auto renamed = temp->rename_to(path); !renamed) return failed(os(renamed.error()));
    return Saved{copied, true};
}

}  // namespace web::save
