/*
 * Maps paths given as text to real paths inside the workspace, and writes, uploads or stores files
 * there. `Target::resolve` is the gate that `uploads` and `receive` both pass: it compares paths
 * first by their text and then with links followed. `write` works on a target already resolved,
 * and `receive` tries numbered names until one is free.
 */
#include "extensions/browser/src/files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"
#include "platform/file_replace.hpp"

namespace browser::files {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `base` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& base) {
    // Comparing components rather than characters keeps "/work" from containing "/workspace". A
    // ".." would be compared as an ordinary name, so callers pass paths that `normalize` or `real`
    // has already worked on.
    auto [end, _] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return end == base.end();
}

bool exists_entry(const fs::path& path) {
    return platform::file_io::metadata(path, false).has_value();
}

// A full copy of `from` in a new exclusive temporary file in `folder`.
std::expected<platform::file_io::TempFile, std::error_code> copy_beside(const fs::path& from,
                                                                        const fs::path& folder) {
    auto source = platform::file_io::Reader::open(from);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto opened = platform::file_io::Folder::open(folder);
    if (!opened) return std::unexpected(opened.error());
    // A new file, so the usual bits less the umask.
    auto temp =
        platform::file_io::TempFile::create(*opened, ".download.", ".part", fs::perms(0666));
    if (!temp) return std::unexpected(temp.error());
    // Copying in chunks of at most 256 KiB keeps memory use flat for large downloads. An empty
    // chunk marks the end of the source.
    for (;;) {
        auto chunk = (*source)->read_up_to(256 * 1024);
        if (!chunk) return std::unexpected(chunk.error());
        if (chunk->empty()) break;
        if (auto written = temp->write(*chunk); !written) return std::unexpected(written.error());
    }
    return temp;
}

}  // namespace

// Works on the text alone and never touches the disk, so links are not followed and the path need
// not exist. "/a/../../b" becomes "/b", while the relative "a/../../b" becomes "../b".
fs::path normalize(const fs::path& path) {
    fs::path result;
    std::vector<fs::path> parts;  // the normal components after the root
    bool rooted = path.has_root_directory();
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." removes the name before it, but not an earlier "..", which has to stay in a
            // relative path. At the root there is nothing above, so it is dropped.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    result = path.root_path();
    for (const auto& part : parts)
        result /= part;
    return result;
}

// `fs::canonical` demands an existing path, so missing trailing names are taken off, the rest is
// resolved, and the names are put back. If only "/w" exists, "/w/new/a.txt" strips "a.txt" and
// then "new", and both are appended again to the real "/w".
std::expected<fs::path, std::error_code> real(const fs::path& path) {
    std::vector<fs::path> stripped;
    fs::path current = path;
    while (!exists_entry(current)) {
        // Nothing further up can be tried here, so the path is returned unchanged; without this
        // stop the loop could stay at the same path forever.
        if (!current.has_filename() || current.parent_path() == current ||
            current.parent_path().empty())
            return path;
        stripped.push_back(current.filename());
        current = current.parent_path();
    }
    std::error_code error;
    auto result = fs::canonical(current, error);
    if (error) return std::unexpected(error);
    // The names were collected from the last to the first, hence the reverse walk.
    for (auto name = stripped.rbegin(); name != stripped.rend(); ++name)
        result /= *name;
    return result;
}

// An absolute `text` replaces the base when joined, so it is accepted only if it points into the
// workspace. The file itself need not exist, and callers that need one must test for it.
std::expected<Target, std::string> Target::resolve(const std::optional<fs::path>& root,
                                                   std::string_view text) {
    if (auto refused = core::text::refuse_nul("path", text)) return std::unexpected(*refused);
    fs::path base;
    if (root) {
        base = *root;
    } else {
        std::error_code error;
        base = fs::current_path(error);
        if (error)
            return std::unexpected(
                fmt::format("failed to get the current directory: {}", error.message()));
    }
    base = normalize(base);
    auto joined = normalize(base / fs::path(text));
    auto outside = [&] {
        return std::unexpected(fmt::format("`{}` is outside the workspace", text));
    };
    // This textual test turns away "../x" before the path is looked up on disk. It cannot see
    // links, which the second test below covers.
    if (!within(joined, base)) return outside();
    auto remainder = joined.lexically_relative(base);
    // The workspace folder itself, as from "." or "a/..", lies within the base but cannot be a
    // file.
    if (remainder.empty() || remainder == ".")
        return std::unexpected(fmt::format("`{}` is not a file path", text));
    std::vector<std::string> names;
    for (const auto& part : remainder)
        names.push_back(core::json::utf8::lossy(part.string()));
    auto real_base = real(base);
    auto real_joined = real(joined);
    if (!real_base || !real_joined)
        return std::unexpected(
            fmt::format("failed to resolve `{}`: {}", text,
                        (!real_base ? real_base.error() : real_joined.error()).message()));
    // Both sides have their links followed. A link inside the workspace that leads out is caught
    // here, and a workspace that is itself reached through a link still matches its own files.
    if (!within(*real_joined, *real_base)) return outside();
    return Target{std::move(*real_joined), fmt::format("{}", fmt::join(names, "/"))};
}

// A path without metadata is let through, since a new file has none yet. Folders and special files
// are refused before any parent folder is created.
std::expected<void, std::string> Target::write(std::string_view bytes) const {
    auto metadata = platform::file_io::metadata(path, true);
    if (metadata && metadata->kind == platform::file_io::Kind::Directory)
        return std::unexpected(fmt::format("`{}` is a directory", display));
    // A FIFO or device is not replaced by a file.
    if (metadata && metadata->kind != platform::file_io::Kind::File)
        return std::unexpected(fmt::format("`{}` is not a file", display));
    // Turns a failure into one message, testing the specific causes first. The in-place case has
    // to say what state the old content is in, because the target itself was already being
    // changed.
    auto failed = [&](const platform::file_io::ReplaceFailure& failure) {
        if (failure.not_a_file) return std::unexpected(fmt::format("`{}` is not a file", display));
        if (failure.interrupted)
            return std::unexpected(
                fmt::format("failed to save `{}`: {}", display,
                            platform::file_io::describe(*failure.interrupted, display)));
        if (!failure.in_place)
            return std::unexpected(
                fmt::format("failed to save `{}`: {}", display, failure.error.message()));
        return std::unexpected(fmt::format(
            "failed to save `{}`: it was written in place, as {}, and the write failed, so {}: {}",
            display, platform::file_io::describe(*failure.in_place),
            failure.restored ? "its old content was put back" : "the file may be incomplete",
            failure.error.message()));
    };
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return failed({error});
    auto folder = platform::file_io::Folder::open(path.parent_path());
    if (!folder) return failed({folder.error()});
    // A fresh file of its own, renamed over the target: a link planted at the path is refused,
    // never written through; a file replaced stays the user's.
    auto file = platform::file_io::Replacement::begin(*folder, path.filename(), std::nullopt, true);
    if (!file) return failed(file.error());
    if (auto done = file->write(bytes); !done) return failed(done.error());
    if (auto done = file->commit(); !done) return failed(done.error());
    return {};
}

// `resolve` accepts paths to nothing, so each one is also tested here to be a regular file. One
// bad path fails the whole list, and no partial result is returned.
std::expected<std::vector<std::string>, std::string> uploads(const std::optional<fs::path>& root,
                                                             std::span<const std::string> paths) {
    std::vector<std::string> result;
    for (const auto& text : paths) {
        auto target = Target::resolve(root, text);
        if (!target) return std::unexpected(std::move(target.error()));
        auto metadata = platform::file_io::metadata(target->path, true);
        if (!metadata || metadata->kind != platform::file_io::Kind::File)
            return std::unexpected(fmt::format("`{}` is not a file of the workspace", text));
        result.push_back(core::json::utf8::lossy(target->path.string()));
    }
    return result;
}

std::string download_name(std::string_view suggested) {
    auto text = core::json::utf8::lossy(suggested);
    auto slash = text.find_last_of("/\\");
    // Both separators count whatever the platform, so "a/b\c.txt" becomes "c.txt".
    if (slash != std::string::npos) text.erase(0, slash + 1);
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) continue;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // Skips the second byte too; left alone, it would be a stray continuation byte and the
            // name would no longer be valid UTF-8.
            ++i;
            continue;
        }
        if (std::string_view("\"*:<>?|").find(text[i]) != std::string_view::npos) continue;
        kept.push_back(text[i]);
    }
    // Trimming comes after the filter, so blanks that stood inside removed quotes go as well. Then
    // ".profile" becomes "profile", and "..." leaves nothing and becomes "download".
    auto name = core::text::trim(kept);
    while (name.starts_with('.'))
        name.remove_prefix(1);
    return name.empty() ? "download" : std::string(name);
}

std::expected<std::string, std::string> receive(const fs::path& downloaded,
                                                const std::optional<fs::path>& root,
                                                std::string_view suggested) {
    auto name = download_name(suggested);
    auto dot = name.rfind('.');
    if (dot == 0) dot = std::string::npos;
    // The number goes before the last dot: "report.tar.gz" is followed by "report.tar (1).gz".
    // Without a dot the whole name is the stem and the extension is empty.
    auto stem = name.substr(0, dot);
    auto extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::optional<platform::file_io::TempFile> copy;
    // `copy` lives outside the loop, so a download already copied is not copied again when the
    // next name has to be tried.
    for (std::uint64_t attempt = 0;; ++attempt) {
        auto candidate = attempt == 0 ? name : fmt::format("{} ({}){}", stem, attempt, extension);
        auto target = Target::resolve(root, "downloads/" + candidate);
        if (!target) return std::unexpected(std::move(target.error()));
        if (exists_entry(target->path)) continue;
        auto failed = [&](std::error_code error) {
            return std::unexpected(fmt::format("failed to move the download to `{}`: {}",
                                               target->display, error.message()));
        };
        std::error_code error;
        fs::create_directories(target->path.parent_path(), error);
        if (error) return failed(error);
        // Never over a file that appeared since the test above.
        auto moved = copy ? copy->rename_new(target->path)
                          : platform::file_io::rename_new(downloaded, target->path);
        // A rename cannot cross file systems. The copy is made in the target's own folder, so that
        // the second rename stays within one file system and can still refuse an existing file.
        if (!moved && moved.error() == std::errc::cross_device_link && !copy) {
            auto made = copy_beside(downloaded, target->path.parent_path());
            if (!made) return failed(made.error());
            copy.emplace(std::move(*made));
            moved = copy->rename_new(target->path);
        }
        // The name was taken between the test and the rename, so the next number is tried.
        if (!moved && moved.error() == std::errc::file_exists) continue;
        if (!moved) return failed(moved.error());
        // A direct rename has already moved the download away; only a copy leaves the original
        // behind. Failing to remove it is ignored, because the workspace file is complete by then.
        if (copy) (void)platform::file_io::remove_file(downloaded);
        return target->display;
    }
}

}  // namespace browser::files
