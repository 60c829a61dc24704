/*
 * Yields a directory tree one item per call, parents before their children, and builds the plain
 * file list and the indented-free text listing on top of that. Each call first drains queued
 * items, then turns the pending directory into a stack frame, then goes on with the next child of
 * the top frame. A directory's listing is read before its entry is yielded, because the entry
 * carries any problem with its ignore file; the root's entries are the exception and wait for the
 * following call. Listings come from the reader threads when there are some, else from a direct
 * read, with the same result.
 */
#include "extensions/fs/src/walk.hpp"

#include <algorithm>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/walk_ahead.hpp"
#include "extensions/fs/src/walk_listing.hpp"

namespace fs::walk {

namespace {

namespace stdfs = std::filesystem;
using Place = Ahead::Place;

// A directory whose children are being yielded. `verdicts` runs parallel to `children`, and `next`
// is the index of the first child not handled yet.
struct Frame {
    std::string directory;
    std::size_t depth;
    Place place;
    std::shared_ptr<const Scope> scope;
    std::vector<Child> children;
    std::vector<Verdict> verdicts;
    std::size_t next = 0;
};

// A directory yielded and to be opened next.
struct Pending {
    std::string directory;
    std::size_t depth;
    Place place;
    Listing listing;
    bool read = false;  // the root's entries are read only when the walk gets to them
};

}  // namespace

struct Walk::State {
    Settings settings;
    Reading reading;
    bool started = false;
    bool global_reported = false;
    std::deque<Item> queued;
    std::optional<Pending> pending;
    std::vector<Frame> stack;
    std::unique_ptr<Ahead> ahead;

    void start() {
        const auto& root = settings.root;
        reading =
            Reading{settings.include_ignored, settings.max_depth, std::make_shared<GlobalRules>()};
        // A link is not followed, so a root that is a link to a directory is yielded as a link and
        // nothing below it is walked.
        auto metadata = platform::file_io::metadata(root, false);
        if (!metadata) {
            queued.push_back(std::unexpected(io::Error::os(metadata.error())));
            return;
        }
        Entry entry{root.native(), 0, type_of(metadata->kind)};
        if (entry.type != Type::Directory) {
            queued.push_back(std::move(entry));
            return;
        }
        // Ignore files above the root count as well; a problem with any of them is reported
        // once, before the root.
        std::optional<io::Error> above;
        auto scope = root_scope(root, reading, above, entry.error);
        // With a repository around the root, `root_scope` has already put a problem with the
        // global excludes file into `above`; `open` must not report it a second time.
        global_reported = scope.repository != nullptr;
        if (above) queued.push_back(std::unexpected(std::move(*above)));
        queued.push_back(std::move(entry));
        if (reading.opens(0)) {
            Listing listing;
            listing.scope = std::make_shared<const Scope>(std::move(scope));
            // `read` stays false: the root itself is in the queue and goes out first, and its
            // entries are read on the call after that.
            pending = Pending{root.native(), 0, {}, std::move(listing)};
        }
    }

    // The listing of a directory entry about to be yielded, with the problem to attach to it.
    Listing open(const Frame& frame, const std::string& path, const std::string& name,
                 std::size_t index, std::optional<io::Error>& error) {
        Listing listing;
        if (ahead) {
            Place place = frame.place;
            // Must be built as the readers build it, the parent's place plus the child's index:
            // child 4 of the directory at {2} is at {2, 4}. Otherwise `take` would not find the
            // listing read ahead.
            place.push_back(static_cast<std::uint32_t>(index));
            listing = ahead->take(place, path, frame.depth + 1, name, frame.scope);
        } else {
            listing = read_listing(reading, path, frame.depth + 1, name, *frame.scope);
        }
        // The walk's first repository reports the problem with the global excludes file.
        if (listing.repository && !global_reported) {
            global_reported = true;
            // Loading happens once, perhaps on a reader thread; this call waits for it to finish,
            // so that `error` can be read afterwards.
            reading.global->rules();
            error = reading.global->error();
        }
        // An entry has room for one error, and the one from the global excludes file goes before
        // the directory's own.
        if (!error) error = listing.error;
        return listing;
    }

    // Starts the readers once the walk has directories to open below the root.
    void read_ahead(const Pending& root) {
        if (settings.readers == 0) return;
        const auto& verdicts = root.listing.verdicts;
        // Without a subdirectory to open, threads would have nothing to read.
        if (std::find(verdicts.begin(), verdicts.end(), Verdict::Open) == verdicts.end()) return;
        try {
            ahead = std::make_unique<Ahead>(reading, settings.readers, settings.window);
        } catch (const std::system_error&) {
            return;  // no thread to be had: the walk reads every directory itself
        }
        // The root's place is empty, so its child 3 gets the place {3}. From here on `open` takes
        // its listings from `ahead`.
        ahead->found(root.place, root.directory, root.depth, root.listing);
    }

    std::optional<Item> next() {
        if (!started) {
            started = true;
            start();
        }
        while (true) {
            if (!queued.empty()) {
                Item item = std::move(queued.front());
                queued.pop_front();
                return item;
            }
            if (pending) {
                Pending opening = std::move(*pending);
                // Cleared before the read is judged, so a directory that cannot be read gives one
                // error item, gets no frame, and the walk goes on with its siblings.
                pending.reset();
                if (!opening.read) {
                    // Just the root gets here unread; `open` has read the others.
                    read_entries(reading, opening.directory, opening.depth, opening.listing);
                    if (opening.listing.children) read_ahead(opening);
                }
                auto& listing = opening.listing;
                if (!listing.children)
                    return Item(std::unexpected(std::move(listing.children).error()));
                stack.push_back(Frame{std::move(opening.directory), opening.depth,
                                      std::move(opening.place), std::move(listing.scope),
                                      std::move(*listing.children), std::move(listing.verdicts)});
                continue;
            }
            if (stack.empty()) return std::nullopt;
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                // All children are done; the loop goes on with the parent, whose `next` already
                // points behind this directory.
                stack.pop_back();
                continue;
            }
            // Advanced before any return, so the next call starts at the following child.
            std::size_t index = frame.next++;
            Child& child = frame.children[index];
            switch (frame.verdicts[index]) {
                case Verdict::Skip:
                    continue;
                case Verdict::Fail:
                    return Item(std::unexpected(io::Error::os(child.error)));
                case Verdict::Yield:
                    return Entry{joined(frame.directory, child.name), frame.depth + 1, child.type};
                case Verdict::Open:
                    break;
            }
            std::string path = joined(frame.directory, child.name);
            Entry entry{path, frame.depth + 1, child.type};
            // Called before the entry is returned, since it fills in `entry.error`.
            Listing listing = open(frame, path, child.name, index, entry.error);
            Place place = frame.place;
            place.push_back(static_cast<std::uint32_t>(index));
            // The frame is pushed on the next call, not here: growing the stack now could move the
            // frame that `frame` and `child` refer to.
            pending =
                Pending{std::move(path), entry.depth, std::move(place), std::move(listing), true};
            return entry;
        }
    }
};

io::Result<platform::file_io::Metadata> Entry::metadata() const {
    auto metadata = platform::file_io::metadata(path, false);
    if (!metadata) return std::unexpected(io::Error::os(metadata.error()));
    return *metadata;
}

Walk::Walk(Settings settings) : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
}
// Defaulted here, where `State` is a complete type, because destroying the `unique_ptr` needs its
// definition.
Walk::Walk(Walk&&) noexcept = default;
Walk& Walk::operator=(Walk&&) noexcept = default;
Walk::~Walk() = default;

std::optional<Item> Walk::next() {
    return state_->next();
}

namespace {

// The one walker configuration of all walks.
Walk walker(const stdfs::path& root, bool include_ignored,
            std::optional<std::uint64_t> max_depth = std::nullopt) {
    return Walk(Walk::Settings{root, include_ignored, max_depth});
}

}  // namespace

Walk entries(const stdfs::path& root, bool include_ignored) {
    return walker(root, include_ignored);
}

std::optional<io::Result<std::string>> Files::next() {
    while (auto item = walk_.next()) {
        // Errors are handed on rather than skipped; a caller may call again afterwards and get the
        // remaining files.
        if (!*item) return std::unexpected(std::move(*item).error());
        if ((*item)->type == Type::File) return std::move((*item)->path);
    }
    return std::nullopt;
}

Files files(const stdfs::path& root, bool include_ignored) {
    return Files(walker(root, include_ignored));
}

io::Result<std::vector<std::string>> tree(const stdfs::path& directory, std::uint64_t depth) {
    // The walk only collects directories, and `list` shows the contents of each one collected,
    // hence one level less: depth 1 walks to the root alone, and its children are listed. A depth
    // of 0 would wrap round to the largest value.
    auto walk = walker(directory, false, depth - 1);
    std::set<stdfs::path> open;
    while (auto item = walk.next()) {
        // Walk errors are passed over here. A directory that cannot be read was still yielded, so
        // it stays in the set and `list` meets the failure itself.
        if (*item && (*item)->type == Type::Directory) open.insert((*item)->path);
    }
    open.insert(directory);
    std::vector<std::string> listing;
    TRY_VOID(list(directory, "", open, listing));
    return listing;
}

namespace {

// A name as part of one line of a listing: its controls escaped, a line feed as "\n" too, so
// that a name can neither pass for two entries nor act on the terminal that shows it.
std::string listed_name(std::string_view name) {
    std::string listed;
    for (char c : core::text::escape_controls(name)) {
        if (c == '\n')
            listed += "\\n";
        else
            listed += c;
    }
    return listed;
}

}  // namespace

io::Result<void> list(const stdfs::path& directory, std::string_view prefix,
                      const std::set<stdfs::path>& open, std::vector<std::string>& listing) {
    auto children = TRY(read_children(directory.native()));
    // Checked in a pass of its own before anything is appended, so a directory with a failing
    // entry adds none of its lines instead of a part of them.
    for (const auto& child : children) {
        if (child.error) return std::unexpected(io::Error::os(child.error));
    }
    for (const auto& child : children) {
        std::string line = fmt::format("{}{}", prefix, listed_name(child.name));
        if (child.type != Type::Directory) {
            listing.push_back(std::move(line));
            continue;
        }
        line += '/';
        // Pushed as a copy, because the line is also the prefix for what lies below: `src/` leads
        // to `src/a.cpp`.
        listing.push_back(line);
        stdfs::path path = joined(directory.native(), child.name);
        // The path is joined the same way as in the walk, so the lookup matches. A failure below
        // is dropped: the directory keeps its line and the listing goes on. Directories not in
        // `open` get their line only.
        if (open.contains(path)) (void)list(path, line, open, listing);
    }
    return {};
}

}  // namespace fs::walk
