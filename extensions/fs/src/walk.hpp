#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/fs/src/io.hpp"
#include "platform/file_io.hpp"

// Walking directory trees as every file tool sees them: depth first, names in byte order, links
// never followed, `.git` left out, and git's ignore rules inside repositories.
namespace fs::walk {

enum class Type { Directory, File, Link, Other };

struct Entry {
    // The root joined with the names below it; a string, since a walk makes many and a
    // `std::filesystem::path` splits itself into its names each time.
    std::string path;
    std::size_t depth = 0;    // 0 for the root
    Type type = Type::Other;  // as the entry itself says, a link not followed
    // A problem with the ignore file of this directory; the entry is yielded all the same.
    std::optional<io::Error> error;

    // The entry's own metadata, a link not followed.
    io::Result<platform::file_io::Metadata> metadata() const;
};

// An entry, or an error in place of what could not be read.
using Item = io::Result<Entry>;

// A lazy walk: nothing is read before the first `next`. A walk dropped early stops its readers.
class Walk {
  public:
    struct Settings {
        std::filesystem::path root;
        bool include_ignored = false;  // read no ignore file at all
        // Directories at this depth are yielded but not opened.
        std::optional<std::uint64_t> max_depth;
        // Threads that read directories ahead of the walk, 0 for none; the items and their
        // order are the same either way.
        std::size_t readers = 3;
        std::size_t window = 64;  // listings read ahead at most
    };

    explicit Walk(Settings settings);
    Walk(Walk&&) noexcept;
    Walk& operator=(Walk&&) noexcept;
    ~Walk();

    // The next item, or none when the walk is over.
    std::optional<Item> next();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every entry below `root`, the root first.
Walk entries(const std::filesystem::path& root, bool include_ignored);

// The regular files of the same walk.
class Files {
  public:
    explicit Files(Walk walk) : walk_(std::move(walk)) {}
    std::optional<io::Result<std::string>> next();

  private:
    Walk walk_;
};

Files files(const std::filesystem::path& root, bool include_ignored);

// The listing of `directory` down to `depth` levels (at least 1): one line per entry, relative to
// the directory, "/" after directory names. Every opened directory is listed whole; the ignore
// rules only decide which directories are opened.
io::Result<std::vector<std::string>> tree(const std::filesystem::path& directory,
                                          std::uint64_t depth);

// Appends the entries of `directory`, each behind `prefix`, and lists the directories of `open`
// below their lines.
io::Result<void> list(const std::filesystem::path& directory, std::string_view prefix,
                      const std::set<std::filesystem::path>& open,
                      std::vector<std::string>& listing);

}  // namespace fs::walk
