#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "extensions/fs/src/gitignore.hpp"
#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/walk.hpp"
#include "platform/file_io.hpp"

// Reading one directory of a walk: its entries in byte order of their names, the ignore rules
// that hold inside it, and what the walk does with each entry. Any thread may read a directory;
// the walk yields what was read in its own order.
namespace fs::walk {

using RulesPtr = std::shared_ptr<const gitignore::Rules>;

// A name without the directory's path before it: most fit in a string's own room, so a listing
// takes one allocation, and only what the walk yields gets a path.
struct Child {
    std::string name;
    Type type = Type::Other;
    std::error_code error;  // the listing could not tell the entry's type
};

Type type_of(platform::file_io::Kind kind);

// The entries of a directory in byte order of their names.
io::Result<std::vector<Child>> read_children(const std::string& directory);

// `directory` joined with `name`, as `std::filesystem::path` joins them.
std::string joined(std::string_view directory, std::string_view name);

// The user's global excludes file, read once for a whole walk by the first thread that needs it.
class GlobalRules {
  public:
    const RulesPtr& rules();
    // The problem with the file, once `rules` has been asked for.
    const std::optional<io::Error>& error() const { return error_; }

  private:
    std::once_flag once_;
    RulesPtr rules_;
    std::optional<io::Error> error_;
};

struct Repository {
    RulesPtr exclude;  // .git/info/exclude
    RulesPtr global;
};

// How the ignore rules apply to the entries of one directory.
struct Scope {
    std::shared_ptr<const Repository> repository;  // none outside repositories
    std::string relative;                          // below the top: "" or ending in "/"
    std::vector<RulesPtr> rules;                   // .gitignore files from the top down
};

// What the walk does with one entry of a directory.
enum class Verdict : std::uint8_t {
    Skip,   // `.git`, or excluded by the ignore rules
    Fail,   // an error in its place
    Yield,  // yielded, not opened
    Open,   // a directory yielded and then opened
};

// What reading one directory gives.
struct Listing {
    std::shared_ptr<const Scope> scope;
    // A problem with the repository's exclude file or the directory's `.gitignore`.
    std::optional<io::Error> error;
    bool repository = false;  // the directory is a repository's top
    io::Result<std::vector<Child>> children = std::vector<Child>{};
    std::vector<Verdict> verdicts;  // one per child
};

// What every reader of one walk shares.
struct Reading {
    bool include_ignored = false;
    std::optional<std::uint64_t> max_depth;
    std::shared_ptr<GlobalRules> global;

    bool opens(std::size_t depth) const { return !max_depth || depth < *max_depth; }
};

// The repository that holds `root`, or none, with the scope inside `root`. A problem with an
// ignore file above the root goes to `above`, one with the root's own to `own`.
Scope root_scope(const std::filesystem::path& root, const Reading& reading,
                 std::optional<io::Error>& above, std::optional<io::Error>& own);

// Reads the entries of `directory` into `listing`, whose scope is set, and judges each.
void read_entries(const Reading& reading, const std::string& directory, std::size_t depth,
                  Listing& listing);

// Reads the directory `name` at `directory`, entered from one whose scope is `parent`.
Listing read_listing(const Reading& reading, const std::string& directory, std::size_t depth,
                     const std::string& name, const Scope& parent);

}  // namespace fs::walk
