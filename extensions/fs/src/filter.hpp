#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "extensions/fs/src/glob.hpp"
#include "extensions/fs/src/io.hpp"

// What narrows the walks of `fs_glob` and `fs_grep`: list parameters, include and exclude
// globs, and the language-type filter.
namespace fs::filter {

// A list parameter: one string (a list of that string) or an array of strings.
struct OneOrManyKind {
    using Value = std::vector<std::string>;
    std::string_view expecting() const { return "a string or an array of strings"; }
    core::json::Read<Value> read(const core::json::Node& node,
                                 const core::json::Reader& reader) const;
    void write(const Value& value, core::json::Writer& writer) const;
};

inline constexpr OneOrManyKind one_or_many{};

// Compiled globs: those without a separator judge an entry's file name at any depth, the
// others its path relative to the searched directory.
class Globs {
  public:
    // Patterns without "/" or "\" judge names, the others paths.
    static io::Result<Globs> names_or_paths(std::span<const std::string> patterns);
    // Every pattern judges paths.
    static io::Result<Globs> paths(std::span<const std::string> patterns);

    // Whether the entry matches: `relative` is its path relative to the searched directory
    // with "/" between names (empty for that directory itself), `full` its whole path.
    bool is_match(std::string_view relative, std::string_view full) const;
    // Whether the entry or a directory above it, up to its top-level ancestor below the
    // searched directory, matches.
    bool is_match_within(std::string_view relative, std::string_view full) const;

  private:
    static io::Result<Globs> build(std::span<const std::string> patterns, bool by_name);
    bool matches(std::string_view relative, std::string_view full) const;

    glob::Set name_globs_;
    glob::Set path_globs_;
};

// The language types that a file must have any of.
class FileTypes {
  public:
    // None for an empty list; fails on the first unknown name, with a suggestion.
    static io::Result<std::optional<FileTypes>> create(std::span<const std::string> names);

    bool is_match(std::string_view path) const;

  private:
    glob::Set globs_;
};

// The optimal string alignment distance between the texts, over characters.
std::size_t distance(std::string_view a, std::string_view b);

}  // namespace fs::filter
