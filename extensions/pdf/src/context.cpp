#include "extensions/pdf/src/context.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace pdf::context {

namespace {

namespace stdfs = std::filesystem;

std::string display(const stdfs::path& path) {
    return core::json::utf8::lossy(path.native());
}

std::string os_error(std::error_code code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

// The names of a path, without the empty ones that repeated or trailing separators leave.
std::vector<std::string> names(const stdfs::path& path) {
    std::vector<std::string> result;
    for (const auto& name : path.relative_path()) {
        if (!name.empty()) result.push_back(name.native());
    }
    return result;
}

// The path with `.` dropped and each `..` removing the name before it, never above "/".
stdfs::path lexical(const stdfs::path& path) {
    std::vector<std::string> kept;
    for (auto& name : names(path)) {
        if (name == ".") continue;
        if (name == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(name));
    }
    stdfs::path result = "/";
    for (const auto& name : kept)
        result /= name;
    return result;
}

bool is_missing(std::error_code code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

}  // namespace

core::Result<Context> Context::create(const stdfs::path& root) {
    std::error_code code;
    auto canonical = stdfs::canonical(root, code);
    if (code) return core::fail(os_error(code));
    auto metadata = platform::file_io::metadata(canonical, true);
    if (!metadata || metadata->kind != platform::file_io::Kind::Directory) {
        return core::fail(
            fmt::format("PDF tools root `{}` is not a directory", display(canonical)));
    }
    return Context(std::move(canonical));
}

std::expected<Resolved, std::string> Context::resolve(std::string_view text) const {
    if (auto refused = core::text::refuse_nul("path", text)) return std::unexpected(*refused);
    stdfs::path written{std::string(text)};
    auto joined = lexical(text.starts_with('/') ? written : root() / written);

    std::error_code code;
    auto canonical = stdfs::canonical(joined, code);
    if (code) {
        if (is_missing(code)) return std::unexpected(fmt::format("`{}` does not exist", text));
        return std::unexpected(fmt::format("failed to open `{}`: {}", text, os_error(code)));
    }

    auto path_names = names(canonical);
    auto root_names = names(root());
    if (path_names.size() < root_names.size() ||
        !std::equal(root_names.begin(), root_names.end(), path_names.begin())) {
        return std::unexpected(
            fmt::format("`{}` is outside the workspace `{}`", text, display(root())));
    }

    std::string label;
    for (std::size_t i = root_names.size(); i < path_names.size(); ++i) {
        if (!label.empty()) label += '/';
        label += core::json::utf8::lossy(path_names[i]);
    }

    auto metadata = platform::file_io::metadata(canonical, true);
    if (!metadata || metadata->kind != platform::file_io::Kind::File) {
        return std::unexpected(fmt::format("`{}` is not a file", text));
    }
    return Resolved{std::move(canonical), std::move(label)};
}

std::pair<std::string, std::optional<stdfs::path>> Context::locate(std::string_view text) const {
    auto resolved = resolve(text);
    if (!resolved) return {std::string(text), std::nullopt};
    return {std::move(resolved->label), std::move(resolved->path)};
}

}  // namespace pdf::context
