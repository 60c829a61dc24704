#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "extensions/fs/src/io.hpp"

namespace fs::context {

// The path with `.` and `..` removed lexically, without touching the disk; fails when `..`
// climbs above the start.
io::Result<std::filesystem::path> normalize(const std::filesystem::path& path);

// The path as the platform writes it, with anything that is not UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& path);

// Whether `path` is `base` or lies below it, compared name by name, exactly.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// The workspace root inside which every file tool works, and the rules that turn a path the
// model sent into a path on disk. Copies share one immutable root.
class Context {
  public:
    // Fails when the root does not exist or is not a directory.
    static io::Result<Context> create(const std::filesystem::path& root);

    // The canonical root.
    const std::filesystem::path& root() const { return *root_; }

    // The path made absolute against the root and normalised, refused when it leaves the
    // root or holds a NUL byte; the disk is not read.
    io::Result<std::filesystem::path> confined(const std::filesystem::path& path) const;
    // The canonical path of an existing entry inside the root, links followed.
    io::Result<std::filesystem::path> resolve_existing(const std::filesystem::path& path) const;
    // Where to write: through the nearest existing ancestor, links followed; the missing names
    // are appended and nothing is created.
    io::Result<std::filesystem::path> resolve_for_write(const std::filesystem::path& path) const;
    // The existing entry itself, a final link not followed, inside a canonical parent.
    io::Result<std::filesystem::path> resolve_entry(const std::filesystem::path& path) const;
    // Where to search: the root when no path is given, else as `resolve_existing`.
    io::Result<std::filesystem::path> search_path(
        const std::optional<std::filesystem::path>& path) const;

    // The display form: relative to the root with "/" between names, "." for the root itself,
    // and the platform display for a path outside it.
    std::string relative(const std::filesystem::path& path) const;

  private:
    explicit Context(std::filesystem::path root)
        : root_(std::make_shared<const std::filesystem::path>(std::move(root))) {}

    io::Error outside(const std::filesystem::path& path) const;

    std::shared_ptr<const std::filesystem::path> root_;
};

}  // namespace fs::context
