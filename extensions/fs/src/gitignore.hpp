#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// git's ignore patterns, matched as git matches them.
namespace fs::gitignore {

// git's wildcard matching: with `pathname`, `*`, `?` and classes never match "/", and `**`
// between slashes matches any number of directories.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// The patterns of one ignore file.
class Rules {
  public:
    // `base` is the directory of the file relative to the repository's top, "" for the top
    // itself, else ending in "/".
    static Rules parse(std::string_view content, std::string base);

    // The verdict of the last pattern that matches `path` (relative to the repository's top,
    // "/" between names): ignored, re-included by a negated pattern, or none when no pattern
    // matches.
    enum class Verdict { Ignored, Included };
    std::optional<Verdict> decide(std::string_view path, bool is_directory) const;

    bool empty() const { return patterns_.empty(); }

  private:
    struct Pattern {
        std::string glob;  // without "!", the trailing "/" and the leading "/"
        bool negated = false;
        bool directory_only = false;
        bool basename = false;  // without a "/", it matches the last name at any depth
    };

    std::string base_;
    std::vector<Pattern> patterns_;
};

// The user's global excludes file: git's `core.excludesFile` from the user's git configuration,
// else `git/ignore` in the XDG configuration folder. None when neither can be named.
std::optional<std::filesystem::path> global_excludes_file();

}  // namespace fs::gitignore
