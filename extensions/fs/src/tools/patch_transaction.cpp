/*
 * Applies a parsed patch to the disk as a whole, or undoes what it did. `execute` lets a `Planner`
 * work through the operations in order and in memory, where each sees the results of those before
 * it through `current_content`. The finished plan holds one final state for each path, and a path
 * without content is to be removed. `check_writes` and `take_snapshot` then look at the disk, and
 * `commit` is the first step to change it. When a step of the commit fails, `roll_back` uses the
 * snapshot and the files set aside to restore the touched paths.
 */
#include "extensions/fs/src/tools/patch_transaction.hpp"

#include <cerrno>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json/utf8.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/patch/apply.hpp"
#include "extensions/fs/src/patch/parse.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "platform/file_io.hpp"
#include "platform/file_replace.hpp"

namespace fs::tools::patch {

namespace {

namespace stdfs = std::filesystem;
namespace file_io = platform::file_io;
namespace ops = fs::patch;

std::unexpected<io::Error> os(std::error_code code) {
    return std::unexpected(io::Error::os(code));
}

std::unexpected<io::Error> fail(io::Kind kind, std::string message) {
    return std::unexpected(io::Error(kind, std::move(message)));
}

// Missing, or below a file: either way there is nothing at the path.
bool is_missing(std::error_code code) {
    // With a file `a.txt`, looking up `a.txt/b` gives the second of these errors.
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

// The bytes of the file at the path, links followed; none when there is nothing there. What is
// not a regular file is refused without being read, so a FIFO cannot hang the call.
io::Result<std::optional<std::string>> read_bytes(const stdfs::path& path) {
    // There are three results: an error, no value for a missing file, and the bytes, which may be
    // an empty string. Callers must tell an empty file from a missing one.
    auto reader = file_io::Reader::open(path);
    if (!reader) {
        if (is_missing(reader.error())) return std::nullopt;
        return os(reader.error());
    }
    // Opening worked but gave no reader, which means that the path is not a regular file; the
    // metadata serves only to choose the message.
    if (!*reader) {
        auto metadata = file_io::metadata(path, true);
        if (metadata && metadata->kind == file_io::Kind::Directory) {
            return os(std::make_error_code(std::errc::is_a_directory));
        }
        return fail(io::Kind::InvalidInput,
                    fmt::format("`{}` is not a regular file", context::display(path)));
    }
    auto bytes = (*reader)->read_all();
    if (!bytes) return os(bytes.error());
    return std::move(*bytes);
}

io::Result<void> set_permissions(const stdfs::path& path, stdfs::perms permissions) {
    std::error_code code;
    stdfs::permissions(path, permissions, code);
    if (code) return os(code);
    return {};
}

io::Result<std::string> applied(std::string_view display, std::string_view text,
                                const std::vector<ops::Hunk>& hunks) {
    auto result = ops::apply::apply(text, hunks);
    if (!result) return std::unexpected(in_diff(display, result.error()));
    return std::move(*result);
}

// Builds the plan, the summaries and the records, operation by operation, touching nothing.
class Planner {
  public:
    // Both arguments are kept as references and must outlive the planner.
    Planner(const context::Context& context, const seen::Seen& seen)
        : context_(context), seen_(seen) {}

    // The three overloads let `std::visit` pick the one for each operation.
    io::Result<void> operator()(const ops::Create& create);
    io::Result<void> operator()(const ops::Delete& remove);
    io::Result<void> operator()(const ops::Update& update);

    // The plan keeps the last state of a path, while `summaries` and `records` get one entry for
    // each operation, even when several change the same path.
    Plan plan;
    std::vector<std::string> summaries;
    nlohmann::json records = nlohmann::json::array();

  private:
    bool holds_content(const stdfs::path& path) const {
        auto entry = plan.find(path);
        // An entry without content is a planned removal and does not count.
        return entry != plan.end() && entry->second.content;
    }
    // A path that is not on disk may still be one that an earlier operation writes.
    io::Result<stdfs::path> or_planned(io::Result<stdfs::path> resolved, const std::string& text);
    io::Result<std::string> existing_content(const stdfs::path& path, std::string_view display);
    void record(std::string action, std::string path) {
        records.push_back({{"action", std::move(action)}, {"path", std::move(path)}});
    }

    const context::Context& context_;
    const seen::Seen& seen_;
};

io::Result<stdfs::path> Planner::or_planned(io::Result<stdfs::path> resolved,
                                            const std::string& text) {
    // Only NotFound gets a second chance. If operation 1 creates `a.txt` and operation 2 updates
    // it, the disk has no such file, but its path for writing is in the plan with content.
    if (resolved || resolved.error().kind() != io::Kind::NotFound) return resolved;
    auto written = context_.resolve_for_write(text);
    if (written && holds_content(*written)) return *written;
    // When the plan does not help either, the first error is returned, whatever the second lookup
    // said.
    return resolved;
}

io::Result<std::string> Planner::existing_content(const stdfs::path& path,
                                                  std::string_view display) {
    // A file that the plan removes counts as missing although it is still on disk, so updating it
    // after its deletion fails here.
    auto content = TRY(current_content(plan, path));
    if (!content) return fail(io::Kind::NotFound, fmt::format("`{}` does not exist", display));
    return std::move(*content);
}

io::Result<void> Planner::operator()(const ops::Create& create) {
    auto path = TRY(context_.resolve_for_write(create.path));
    auto display = context_.relative(path);
    // The test is for presence, so an existing empty file blocks the creation too. A path that an
    // earlier operation deletes is free again.
    if (TRY(current_content(plan, path))) {
        return fail(io::Kind::Other,
                    fmt::format("cannot create `{}`, which already exists", display));
    }
    // A new file is the result of applying its hunks to an empty text.
    auto content = TRY(applied(display, "", create.hunks));
    plan.insert_or_assign(path, Planned{std::move(content), std::nullopt});
    summaries.push_back(fmt::format("created `{}`", display));
    // `record` takes over `display`, so it must come after the summary that still reads it.
    record("added", std::move(display));
    return {};
}

io::Result<void> Planner::operator()(const ops::Delete& remove) {
    // The entry itself is resolved, so deleting a link is planned for the link's own path.
    auto path = TRY(or_planned(context_.resolve_entry(remove.path), remove.path));
    auto display = context_.relative(path);
    TRY_VOID(seen_.check(path, display));
    auto content = TRY(existing_content(path, display));
    // Without hunks the file goes whatever it holds, text or not.
    if (!remove.hunks.empty()) {
        auto source = TRY(text(content, display));
        // The hunks have to take away everything: if the file holds lines `a` and `b` and the diff
        // removes just `a`, the text left over is not empty and the patch is refused.
        if (!TRY(applied(display, source, remove.hunks)).empty()) {
            return fail(io::Kind::InvalidInput,
                        fmt::format("the diff deletes `{}` but keeps some of its lines; remove all "
                                    "of them, or omit the hunks",
                                    display));
        }
    }
    // A plan entry without content stands for a removal.
    plan.insert_or_assign(path, Planned{});
    summaries.push_back(fmt::format("deleted `{}`", display));
    record("deleted", std::move(display));
    return {};
}

io::Result<void> Planner::operator()(const ops::Update& update) {
    auto path = TRY(or_planned(context_.resolve_existing(update.path), update.path));
    auto display = context_.relative(path);
    TRY_VOID(seen_.check(path, display));
    auto content = TRY(existing_content(path, display));
    // A pure move or mode change keeps the bytes as they are, text or not.
    if (!update.hunks.empty()) {
        auto source = TRY(text(content, display));
        // `source` is a view into `content`. `applied` returns a new string before the assignment
        // replaces the old one, so the view is not read afterwards.
        content = TRY(applied(display, source, update.hunks));
    }
    std::optional<stdfs::perms> permissions;
    // Permissions that an earlier operation put into the plan are carried over, as the new entry
    // replaces the old one whole. If `a` was moved to `b` and `b` is then updated, `b` still gets
    // the permissions of `a`.
    if (holds_content(path)) permissions = plan.at(path).permissions;
    // Modes are never applied; the model learns that this one was not.
    std::string_view suffix = update.mode ? " (its mode change was skipped)" : "";

    if (!update.destination) {
        plan.insert_or_assign(path, Planned{std::move(content), permissions});
        summaries.push_back(fmt::format("updated `{}`{}", display, suffix));
        record("updated", std::move(display));
        return {};
    }

    // The content came from `path`, which for a link is the file it leads to. What a move removes
    // is the entry that was named, so moving a link writes the content to the destination and
    // removes the link, not its target.
    auto entry = context_.resolve_entry(update.path);
    if (!entry && entry.error().kind() != io::Kind::NotFound) return std::unexpected(entry.error());
    stdfs::path source = entry ? *entry : path;  // a file that this patch wrote there
    auto from = context_.relative(source);
    auto destination = TRY(context_.resolve_for_write(*update.destination));
    auto to = context_.relative(destination);
    // A destination equal to the source is let through; there the existing file is the one being
    // moved.
    if (destination != source && TRY(current_content(plan, destination))) {
        return fail(io::Kind::Other,
                    fmt::format("cannot move `{}` to `{}`, which already exists", from, to));
    }
    // Without planned permissions the moved file takes those on disk. If nothing is there, the
    // file exists in the plan alone and they stay unset.
    if (!permissions) {
        auto metadata = file_io::metadata(path, true);
        if (metadata) {
            permissions = metadata->permissions;
        } else if (!is_missing(metadata.error())) {
            return os(metadata.error());
        }
    }
    // When both are one path, the write replaces the removal: an update in place.
    plan.insert_or_assign(source, Planned{});
    plan.insert_or_assign(destination, Planned{std::move(content), permissions});
    summaries.push_back(fmt::format("moved `{}` to `{}`{}", from, to, suffix));
    records.push_back({{"action", "moved"}, {"from", std::move(from)}, {"path", std::move(to)}});
    return {};
}

// What the paths to write ask of the folders above them, checked before anything is written.
io::Result<void> check_writes(const Plan& plan) {
    std::vector<stdfs::path> written;
    for (const auto& [path, planned] : plan) {
        // Removals are left out, as they ask nothing of the folders above them.
        if (planned.content) written.push_back(path);
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Each path is compared only with those after it, which relies on the plan listing a
        // parent before its children, as an order by path does: `a` comes before `a/b`.
        for (std::size_t j = i + 1; j < written.size(); ++j) {
            if (context::starts_with(written[j], written[i])) {
                return fail(io::Kind::InvalidInput,
                            fmt::format("cannot write both `{}` and one of its children",
                                        context::display(written[i])));
            }
        }
    }
    for (const auto& path : written) {
        for (auto ancestor = path.parent_path(); !ancestor.empty();) {
            // Links are followed, so a link to a directory will do. A missing folder passes as
            // well, because the write creates it. A file that the plan removes is still refused as
            // a folder, since `commit` writes before it removes.
            auto metadata = file_io::metadata(ancestor, true);
            if (metadata && metadata->kind != file_io::Kind::Directory) {
                return fail(
                    io::Kind::InvalidInput,
                    fmt::format("parent path `{}` is not a directory", context::display(ancestor)));
            }
            auto parent = ancestor.parent_path();
            // The root is its own parent, and without this stop the loop would not end there.
            if (parent == ancestor) break;
            ancestor = std::move(parent);
        }
    }
    return {};
}

struct FileOriginal {
    std::string bytes;
    stdfs::perms permissions;
};
struct LinkOriginal {
    stdfs::path target;
};
using Original = std::variant<FileOriginal, LinkOriginal>;
// What every path of the plan held before the commit; none where there was nothing.
using Snapshot = std::map<stdfs::path, std::optional<Original>>;

io::Result<Snapshot> take_snapshot(const Plan& plan) {
    Snapshot snapshot;
    for (const auto& [path, planned] : plan) {
        // Links are not followed, so a link is remembered by its target path and can be made again
        // as a link.
        auto metadata = file_io::metadata(path, false);
        if (!metadata) {
            if (!is_missing(metadata.error())) return os(metadata.error());
            // The missing value is a record in itself: it tells the rollback to remove whatever
            // the commit made at this path.
            snapshot.emplace(path, std::nullopt);
        } else if (metadata->kind == file_io::Kind::Symlink) {
            std::error_code code;
            auto target = stdfs::read_symlink(path, code);
            if (code) return os(code);
            snapshot.emplace(path, LinkOriginal{std::move(target)});
        } else {
            // A directory or special file gives an error here, which stops the patch before
            // anything is changed.
            auto bytes = TRY(read_bytes(path));
            if (bytes) {
                snapshot.emplace(path, FileOriginal{std::move(*bytes), metadata->permissions});
            } else {
                snapshot.emplace(path, std::nullopt);  // gone since it was looked up
            }
        }
    }
    return snapshot;
}

io::Result<void> restore_file(const stdfs::path& path, const FileOriginal& original) {
    // The parent folder may be gone by now, and the write needs it.
    TRY_VOID(create_parent(path));
    auto written = write_file(path, original.bytes, original.permissions);
    if (!written && written.error().kind() == io::Kind::PermissionDenied) {
        // A file made read-only meanwhile is made writable for the owner, written, and then
        // given its saved permissions back.
        auto metadata = file_io::metadata(path, true);
        if (!metadata) return os(metadata.error());
        // Permissions 0444 become 0644 for the second attempt; the rest of the bits stay as they
        // are.
        TRY_VOID(set_permissions(path, metadata->permissions | stdfs::perms::owner_write));
        written = write_file(path, original.bytes, original.permissions);
    }
    if (!written) return std::unexpected(written.error());
    // This runs after either write, so the file ends with its saved permissions even when the step
    // above widened them.
    return set_permissions(path, original.permissions);
}

io::Result<void> restore_link(const stdfs::path& path, const LinkOriginal& original) {
    auto metadata = file_io::metadata(path, false);
    if (metadata && metadata->kind == file_io::Kind::Symlink) {
        std::error_code code;
        // `code` is read after the call that sets it, which the order of `&&` ensures. A link that
        // already has the right target is left alone.
        if (stdfs::read_symlink(path, code) == original.target && !code) return {};
    }
    // Whatever is at the path has to go first, because `create_symlink` fails on an existing name.
    TRY_VOID(remove_if_exists(path));
    std::error_code code;
    stdfs::create_symlink(original.target, path, code);
    if (code) return os(code);
    return {};
}

// Whether the file at the path holds the original's bytes with its permissions: then the
// transaction never changed it, or already put it back.
bool holds(const stdfs::path& path, const FileOriginal& original) {
    auto metadata = file_io::metadata(path, false);
    // Links are not followed, so a link that took the file's place does not match. Kind,
    // permissions and size are compared first, which saves reading a file that differs in one of
    // them.
    if (!metadata || metadata->kind != file_io::Kind::File ||
        metadata->permissions != original.permissions || metadata->size != original.bytes.size())
        return false;
    auto bytes = read_bytes(path);
    // The three parts ask in turn whether the read worked, whether there was a file and whether
    // its bytes are equal.
    return bytes && *bytes && **bytes == original.bytes;
}

io::Result<void> restore(const stdfs::path& path, const std::optional<Original>& original) {
    if (!original) return remove_if_exists(path);
    if (const auto* link = std::get_if<LinkOriginal>(&*original)) return restore_link(path, *link);
    const auto& file = std::get<FileOriginal>(*original);
    // Paths are noted before they are written, so an untouched file can get here; it is not
    // rewritten.
    if (holds(path, file)) return {};
    return restore_file(path, file);
}

// An operating-system error alone does not say which file it happened to.
io::Error naming(std::string_view verb, std::string_view display, const io::Error& error) {
    // An error without a code, or with a text of its own, is returned unchanged. Just the bare
    // system text gets "failed to write `a.txt`: " in front, with kind and code kept.
    if (!error.code() || error.message() != io::Error::os(error.code()).message()) return error;
    return io::Error(error.kind(),
                     fmt::format("failed to {} `{}`: {}", verb, display, error.message()),
                     error.code());
}

// Where the commit set removed files aside.
using SetAside = std::map<stdfs::path, stdfs::path>;

// Puts back every path that the commit changed or tried to, each in the way it was written: a
// removed file renamed back from where it was set aside, so that it is the same file again. A
// path that cannot be put back does not stop the others. The texts of those left changed.
std::vector<std::string> roll_back(const Snapshot& snapshot,
                                   const std::vector<stdfs::path>& touched, const SetAside& aside,
                                   const context::Context& context) {
    std::vector<std::string> left;
    for (const auto& path : touched) {
        // If there is no file set aside, or renaming it back fails, the path is restored from the
        // snapshot instead.
        if (auto found = aside.find(path);
            found != aside.end() && file_io::rename_new(found->second, path))
            continue;
        // `at` finds an entry for each touched path, because both the snapshot and the commit go
        // through the same plan.
        auto restored = restore(path, snapshot.at(path));
        if (!restored) {
            left.push_back(fmt::format("`{}` was left changed: {}", context.relative(path),
                                       restored.error().message()));
        }
    }
    return left;
}

// All writes first, then all removals; a failure rolls back what they changed. The files set
// aside go only when everything succeeded.
io::Result<void> commit(const Plan& plan, const Snapshot& snapshot, const Disk& disk,
                        const context::Context& context) {
    std::vector<stdfs::path> touched;
    SetAside aside;
    // The lambda lets a failure leave either loop and still arrive at the one rollback below.
    auto written = [&]() -> io::Result<void> {
        for (const auto& [path, planned] : plan) {
            if (!planned.content) continue;
            // The path is noted before the attempt, since a failed write may already have changed
            // something.
            touched.push_back(path);
            if (auto done = disk.write(path, planned); !done) {
                return std::unexpected(naming("write", context.relative(path), done.error()));
            }
        }
        // Removals come second, so that a moved file has its content at the destination before its
        // source goes.
        for (const auto& [path, planned] : plan) {
            if (planned.content) continue;
            touched.push_back(path);
            auto done = disk.remove(path);
            if (!done) {
                return std::unexpected(naming("remove", context.relative(path), done.error()));
            }
            // The disk may report no place set aside; a rollback then uses the snapshot for that
            // path.
            if (*done) aside.emplace(path, std::move(**done));
        }
        return {};
    }();
    if (written) {
        // The patch is in place by now, so a leftover that cannot be removed does not turn it into
        // a failure.
        for (const auto& [path, hidden] : aside)
            (void)file_io::remove_file(hidden);
        return {};
    }
    auto left = roll_back(snapshot, touched, aside, context);
    // After a complete rollback the first error is returned as it is. Otherwise its kind stays and
    // the text also lists each path that was left changed.
    if (left.empty()) return written;
    return fail(written.error().kind(),
                fmt::format("patch failed: {}; rollback failed: {}", written.error().message(),
                            fmt::join(left, "; ")));
}

}  // namespace

Disk real_disk() {
    return Disk{
        [](const stdfs::path& path, const Planned& planned) -> io::Result<void> {
            TRY_VOID(create_parent(path));
            // `content` is read without a test, so an entry without content must not be passed;
            // `commit` skips those in its write loop.
            return write_file(path, *planned.content, planned.permissions);
        },
        [](const stdfs::path& path) -> io::Result<std::optional<stdfs::path>> {
            auto aside = file_io::set_aside(path);
            if (!aside) return os(aside.error());
            return std::move(*aside);
        },
    };
}

io::Result<nlohmann::json> execute(const context::Context& context, std::string_view patch_text,
                                   const seen::Seen& seen, const Disk& disk) {
    auto operations = TRY(ops::parse::parse(patch_text));
    Planner planner(context, seen);
    for (const auto& operation : operations) {
        // All operations are planned before the disk changes, so an error in the last one leaves
        // the files of the first as they were.
        TRY_VOID(std::visit(planner, operation));
    }
    TRY_VOID(check_writes(planner.plan));
    // The snapshot has to be complete before the commit starts, as the rollback can restore no
    // path without its entry.
    auto snapshot = TRY(take_snapshot(planner.plan));
    TRY_VOID(commit(planner.plan, snapshot, disk, context));

    std::string summary;
    // A comma goes before every part but the first, as in "created `a.txt`, deleted `b.txt`".
    for (const auto& part : planner.summaries)
        summary += (summary.empty() ? "" : ", ") + part;
    return nlohmann::json{
        {"files", std::move(planner.records)},
        {"message",
         fmt::format("Applied the patch to {}: {}.",
                     extension_common::view::count(operations.size(), "file", "files"), summary)},
    };
}

io::Result<std::optional<std::string>> current_content(const Plan& plan, const stdfs::path& path) {
    // A planned entry settles the question even without content: a removed file gives no value,
    // and the disk is not asked.
    if (auto entry = plan.find(path); entry != plan.end()) return entry->second.content;
    return read_bytes(path);
}

io::Result<std::string_view> text(std::string_view bytes, std::string_view display) {
    if (!core::json::utf8::valid(bytes)) {
        return fail(io::Kind::Other, fmt::format("cannot patch non-UTF-8 file `{}`", display));
    }
    // The result is a view of the bytes passed in and is valid only as long as they are.
    return bytes;
}

io::Error in_diff(std::string_view display, const io::Error& failure) {
    // The kind is kept, so callers can still tell failures apart, while the text gains the file's
    // name.
    return io::Error(failure.kind(),
                     fmt::format("cannot apply the diff of `{}`: {}", display, failure.message()));
}

}  // namespace fs::tools::patch
