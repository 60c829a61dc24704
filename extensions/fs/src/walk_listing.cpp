/*
 * Reads one directory at a time and decides for each child whether the walk skips, yields, opens
 * or reports it. The children are sorted first, since name lookups and the walk's places depend on
 * that order. Next comes the scope: the repository the directory belongs to, its path inside it,
 * and the ignore rules gathered from the top down. Judging comes last, as it needs both. A scope
 * is not changed once its listing is handed out, and directories below build their own from it, so
 * the walk and its readers can share it.
 */
#include "extensions/fs/src/walk_listing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "extensions/fs/src/context.hpp"
#include "platform/file_io.hpp"

namespace fs::walk {

namespace {

namespace stdfs = std::filesystem;
using gitignore::Rules;

// "Not a directory" counts too: where `.git` is a file, looking up `.git/info/exclude` fails that
// way, and there is simply no such file to load.
bool is_missing(std::error_code code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

// The rules of one ignore file; none when the file does not exist or holds no pattern.
io::Result<RulesPtr> load_rules(const stdfs::path& file, std::string base) {
    // Puts the file's path into the message and keeps the kind and code of the original error.
    auto failure = [&](const io::Error& error) {
        return io::Error(
            error.kind(),
            fmt::format("cannot read `{}`: {}", context::display(file), error.message()),
            error.code());
    };
    auto reader = platform::file_io::Reader::open(file);
    if (!reader) {
        if (is_missing(reader.error())) return nullptr;
        return std::unexpected(failure(io::Error::os(reader.error())));
    }
    if (!*reader) {
        return std::unexpected(io::Error(
            io::Kind::Other, fmt::format("`{}` is not a regular file", context::display(file))));
    }
    // As git does, an ignore file past 100 MiB is not read; the walk says so and goes on.
    constexpr std::uint64_t limit = std::uint64_t{100} << 20;
    auto too_large = [&] {
        return io::Error(io::Kind::Other,
                         fmt::format("`{}` is larger than 100 MiB", context::display(file)));
    };
    if ((*reader)->size() > limit) return std::unexpected(too_large());
    // The size was checked above, but the file may grow before it is read. Asking for one byte
    // more than the limit tells the cases apart: 104857600 bytes pass, 104857601 do not.
    auto content = (*reader)->read_up_to(limit + 1);
    if (!content) return std::unexpected(failure(io::Error::os(content.error())));
    if (content->size() > limit) return std::unexpected(too_large());
    auto rules = Rules::parse(*content, std::move(base));
    // No rules is represented as null, so callers need not store or consult an empty set.
    if (rules.empty()) return nullptr;
    return std::make_shared<const Rules>(std::move(rules));
}

// Keeps the first error of several.
void keep(std::optional<io::Error>& slot, const io::Result<RulesPtr>& loaded) {
    if (!loaded && !slot) slot = loaded.error();
}

// Whether `name` is among `children`, which are in byte order of their names.
bool lists(const std::vector<Child>& children, std::string_view name) {
    // The binary search relies on the order that `read_children` sets up.
    auto found = std::lower_bound(
        children.begin(), children.end(), name,
        [](const Child& child, std::string_view name) { return child.name < name; });
    return found != children.end() && found->name == name;
}

// The directory's entries, where they could be read (else none): they save asking for each name.
using Known = const std::vector<Child>*;

// A directory with `.git` (or a Jujutsu working copy's `.jj`) is a repository's top.
bool holds_repository(const stdfs::path& directory, Known children = nullptr) {
    // Any kind of entry with that name counts, a file as well as a directory. With the names
    // known, no further file system call is made.
    if (children) return lists(*children, ".git") || lists(*children, ".jj");
    return platform::file_io::metadata(directory / ".git", false) ||
           platform::file_io::metadata(directory / ".jj", false);
}

// A failure to load the exclude file is recorded in `error`, but the repository is opened all the
// same, without those rules.
std::shared_ptr<const Repository> open_repository(const stdfs::path& top,
                                                  std::optional<io::Error>& error,
                                                  GlobalRules& global) {
    auto loaded = load_rules(top / ".git" / "info" / "exclude", "");
    keep(error, loaded);
    return std::make_shared<const Repository>(
        Repository{loaded ? *loaded : nullptr, global.rules()});
}

// Adds the `.gitignore` of `directory` to the scope.
void add_ignore_file(Scope& scope, const stdfs::path& directory, std::optional<io::Error>& error,
                     Known children = nullptr) {
    // Saves trying to open a file in the many directories that have none.
    if (children && !lists(*children, ".gitignore")) return;
    // The patterns are tied to the directory's path inside the repository, such as `src/lib/`,
    // because paths are later matched from the repository's top.
    auto loaded = load_rules(directory / ".gitignore", scope.relative);
    keep(error, loaded);
    if (loaded && *loaded) scope.rules.push_back(*loaded);
}

// The first source with a matching pattern decides, also when that pattern says not to ignore;
// then the later sources are not asked. `scope.repository` must be set.
bool ignored(const Scope& scope, const std::string& path, bool is_directory) {
    auto decided = [&](const RulesPtr& rules) -> std::optional<bool> {
        if (!rules) return std::nullopt;
        auto verdict = rules->decide(path, is_directory);
        if (!verdict) return std::nullopt;
        return *verdict == Rules::Verdict::Ignored;
    };
    // Rules were added from the top directory down, so going backwards asks the nearest
    // `.gitignore` first and lets it override those above.
    for (auto rules = scope.rules.rbegin(); rules != scope.rules.rend(); ++rules) {
        if (auto verdict = decided(*rules)) return *verdict;
    }
    if (auto verdict = decided(scope.repository->exclude)) return *verdict;
    if (auto verdict = decided(scope.repository->global)) return *verdict;
    return false;
}

}  // namespace

Type type_of(platform::file_io::Kind kind) {
    switch (kind) {
        case platform::file_io::Kind::Directory:
            return Type::Directory;
        case platform::file_io::Kind::File:
            return Type::File;
        case platform::file_io::Kind::Symlink:
            return Type::Link;
        case platform::file_io::Kind::Other:
            break;
    }
    return Type::Other;
}

namespace {

// Judges each entry of a listing whose scope is set.
void judge(const Reading& reading, std::size_t depth, Listing& listing) {
    // After a failed read there are no verdicts. The walk reports the error and makes no frame, so
    // none is looked up.
    if (!listing.children) return;
    const Scope& scope = *listing.scope;
    // The children lie one level below the directory, so their depth is what counts against the
    // limit.
    const bool opens = reading.opens(depth + 1);
    listing.verdicts.reserve(listing.children->size());
    // One buffer for all children, so that not every name needs an allocation.
    std::string relative;
    for (const Child& child : *listing.children) {
        Verdict verdict = Verdict::Yield;
        bool is_directory = child.type == Type::Directory;
        if (child.name == ".git") {
            // Tested first, so it holds outside repositories and when ignored entries are included
            // as well.
            verdict = Verdict::Skip;
        } else if (child.error) {
            // Goes before the ignore rules: a child with an error is reported even if a pattern
            // matches its name.
            verdict = Verdict::Fail;
        } else if (scope.repository &&
                   ignored(scope, relative.assign(scope.relative).append(child.name),
                           is_directory)) {
            // An ignored directory is not opened either, so a rule further down cannot bring back
            // anything inside it.
            verdict = Verdict::Skip;
        } else if (is_directory && opens) {
            verdict = Verdict::Open;
        }
        // Exactly one verdict per child, in the same order; the walk and the readers use one index
        // for both lists.
        listing.verdicts.push_back(verdict);
    }
}

}  // namespace

// Fails only if the directory as a whole cannot be listed. A problem with a single entry stays in
// that child's `error` for the caller to handle.
io::Result<std::vector<Child>> read_children(const std::string& directory) {
    auto entries = platform::file_io::list_directory(directory);
    if (!entries) return std::unexpected(io::Error::os(entries.error()));
    std::vector<Child> children;
    children.reserve(entries->size());
    for (auto& entry : *entries)
        children.push_back(Child{std::move(entry.name), type_of(entry.kind), entry.error});
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return children;
}

// Adds a slash only where one is needed: `src` and `a` give `src/a`, `/` and `etc` give `/etc`,
// and an empty directory gives the bare name.
std::string joined(std::string_view directory, std::string_view name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(name);
    return path;
}

const RulesPtr& GlobalRules::rules() {
    // The walk and its readers may ask at the same time; one loads the file and the others wait.
    // `error_` is set in here too, so `rules` has to be called before `error` is read.
    std::call_once(once_, [this] {
        if (auto file = gitignore::global_excludes_file()) {
            auto loaded = load_rules(*file, "");
            if (loaded)
                rules_ = *loaded;
            else
                error_ = loaded.error();
        }
    });
    return rules_;
}

Scope root_scope(const stdfs::path& root, const Reading& reading, std::optional<io::Error>& above,
                 std::optional<io::Error>& own) {
    Scope scope;
    // A scope without a repository makes `judge` apply no ignore rules.
    if (reading.include_ignored) return scope;
    std::optional<stdfs::path> top;
    for (auto directory = root;; directory = directory.parent_path()) {
        if (holds_repository(directory)) {
            top = directory;
            break;
        }
        // The climb ends where a path is its own parent, as `/` and the empty path are.
        if (directory == directory.parent_path()) break;
    }
    if (!top) return scope;
    // The walk's first repository reports the problem with the global excludes file.
    reading.global->rules();
    // Stored before the repository is opened: `keep` does not replace an error, so this one wins
    // over a problem with the exclude file.
    if (reading.global->error()) above = reading.global->error();
    scope.repository = open_repository(*top, above, *reading.global);
    auto directory = *top;
    // For top `/r` and root `/r/a/b`, this loads `/r/.gitignore` with base "" and
    // `/r/a/.gitignore` with base `a/`, and leaves `relative` at `a/b/`. The names are `.` when
    // the root is the top itself, and may end in an empty one after a trailing slash.
    for (const auto& name : root.lexically_relative(*top)) {
        if (name.empty() || name == ".") continue;
        add_ignore_file(scope, directory, above);
        scope.relative += name.native() + "/";
        directory /= name;
    }
    // The root's own file is kept out of the loop so that its problem goes to `own`, which the
    // walk attaches to the root's entry.
    add_ignore_file(scope, root, own);
    return scope;
}

// Used for the root, whose scope is worked out beforehand. `listing.scope` must be set, since
// `judge` dereferences it.
void read_entries(const Reading& reading, const std::string& directory, std::size_t depth,
                  Listing& listing) {
    listing.children = read_children(directory);
    judge(reading, depth, listing);
}

Listing read_listing(const Reading& reading, const std::string& directory, std::size_t depth,
                     const std::string& name, const Scope& parent) {
    Listing listing;
    // Read before the scope is built, so that the names found can answer whether `.git`, `.jj` or
    // `.gitignore` exist.
    listing.children = read_children(directory);
    // Null after a failed read; the checks below then ask the file system for each name.
    const Known children = listing.children ? &*listing.children : nullptr;
    auto scope = std::make_shared<Scope>();
    if (!reading.include_ignored) {
        const stdfs::path folder(directory);
        // A nested repository starts afresh, with an empty relative path and none of the parent's
        // `.gitignore` rules.
        if (holds_repository(folder, children)) {
            listing.repository = true;
            scope->repository = open_repository(folder, listing.error, *reading.global);
            add_ignore_file(*scope, folder, listing.error, children);
        } else if (parent.repository) {
            scope->repository = parent.repository;
            scope->relative = parent.relative + name + "/";
            // Copies the list, not the patterns: the rule sets are shared and const. The
            // directory's own file is then added to this copy, and siblings do not see it.
            scope->rules = parent.rules;
            add_ignore_file(*scope, folder, listing.error, children);
        }
    }
    listing.scope = std::move(scope);
    judge(reading, depth, listing);
    return listing;
}

}  // namespace fs::walk
