/*
 * Finds entries below a directory by glob patterns and answers with one page of lines that give
 * mode, size and path. `run` checks the arguments and builds the filters first, then walks the
 * tree and collects every match, sorts if asked, and only then cuts the page, because both the
 * total and the order by time need the full list. `describe` runs just for the entries on that
 * page. The message, the note on unreadable entries and the page note are joined into one text.
 */
#include "extensions/fs/src/tools/glob.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/filter.hpp"
#include "extensions/fs/src/page.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "extensions/fs/src/tools/search.hpp"
#include "extensions/fs/src/walk.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::glob {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
namespace stdfs = std::filesystem;
namespace view = extension_common::view;

constexpr std::string_view tool_name = "fs_glob";
constexpr char32_t icon = U'✱';
constexpr page::Noun entries_noun{"entry", "entries"};

// `exclude` goes through the same reader as `pattern` and `type`, although the schema in `info`
// offers it only as an array. Settings that are left out keep the defaults of `Parameters`, and a
// missing `path` stays empty and is settled in `run`.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("pattern", &Parameters::pattern, filter::one_or_many),
    json::optional("path", &Parameters::path, json::text),
    json::defaulted("exclude", &Parameters::exclude, filter::one_or_many),
    json::defaulted("type", &Parameters::type, filter::one_or_many),
    json::defaulted("includeIgnored", &Parameters::include_ignored,
                    parameters::lenient(json::flag)),
    json::defaulted("sort", &Parameters::sort, json::names<Sort>("enum Sort", "name", "modified")),
    json::defaulted("offset", &Parameters::offset, parameters::lenient(parameters::size)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(parameters::size)));

// The title and `run` both parse through here, so they agree on which arguments are valid.
core::Result<Parameters> parse_parameters(const nlohmann::json& arguments) {
    return search::parse(tool_name, form, arguments);
}

// The title is needed before the search runs, so invalid arguments get a neutral one and the error
// is left to `run`. The path appears as it was written, not resolved.
std::string title_text(const nlohmann::json& arguments) {
    auto parameters = parse_parameters(arguments);
    if (!parameters) return "Find files";
    auto text = fmt::format("Find files matching {}", search::joined(parameters->pattern));
    if (parameters->path) text += fmt::format(" in {}", *parameters->path);
    if (!parameters->type.empty()) {
        text += fmt::format(" of type {}", search::joined(parameters->type));
    }
    if (!parameters->exclude.empty()) {
        text += fmt::format(" excluding {}", search::joined(parameters->exclude));
    }
    return text;
}

// One match. The time is filled in only for the order by modification, which spares the metadata
// call otherwise, and stays empty when it cannot be read.
struct Found {
    stdfs::path path;
    std::optional<std::chrono::system_clock::time_point> modified;
};

io::Error os(std::error_code code) {
    return io::Error::os(code);
}

}  // namespace

// The text follows from the type and the read-only flag alone, so owner, group and others look the
// same and a file never shows `x`. A writable directory has 0666 | 0111 = 0777 and gives
// `drwxrwxrwx`; a read-only file has 0444 and gives `-r--r--r--`.
std::string mode_text(char type, bool read_only) {
    unsigned permissions = read_only ? 0444 : 0666;
    if (type == 'd') permissions |= 0111;
    std::string text(1, type);
    // Goes from the highest of the nine bits, the owner's read bit, to the lowest, while `i % 3`
    // runs through the letters: 0444 is 100100100 in binary and becomes `r--r--r--`.
    for (int i = 0; i < 9; ++i)
        text.push_back(permissions & (1u << (8 - i)) ? "rwx"[i % 3] : '-');
    return text;
}

// `total` counts the matches on all pages, so a later page repeats the same sentence. Without any
// match, the hints below are added one after another for each setting that may have hidden
// something.
std::string message(const Parameters& parameters, std::uint64_t total) {
    std::string criteria = text::listed(parameters.pattern, "or");
    if (parameters.path) criteria += fmt::format(" in `{}`", *parameters.path);
    if (!parameters.type.empty()) {
        criteria += fmt::format(" of type {}", text::listed(parameters.type, "or"));
    }
    if (!parameters.exclude.empty()) {
        criteria += fmt::format(" excluding {}", text::listed(parameters.exclude, "or"));
    }
    if (total > 0) {
        // The order by name is the default and goes unmentioned.
        return fmt::format(
            "Found {} matching {}{}.",
            view::count(total, entries_noun.singular, entries_noun.plural), criteria,
            parameters.sort == Sort::Modified ? ", most recently modified first" : "");
    }
    auto text = fmt::format("No entries match {}.", criteria);
    auto unseparated = [](const std::string& pattern) { return !pattern.contains('/'); };
    if (parameters.pattern.size() == 1 && unseparated(parameters.pattern.front())) {
        text += fmt::format(
            " The pattern only matches entries directly in the search directory; use `**/{}` to "
            "match them in subdirectories too.",
            parameters.pattern.front());
    } else if (std::any_of(parameters.pattern.begin(), parameters.pattern.end(), unseparated)) {
        // Here there are several patterns and at least one has no slash. The others may have one
        // already, so the hint names none of them.
        text +=
            " Patterns without `/` only match entries directly in the search directory; start "
            "them with `**/` to match them in subdirectories too.";
    }
    // This depends on the setting alone, not on whether the walk really passed over something.
    if (!parameters.include_ignored) {
        text += " Paths excluded by `.gitignore` were skipped; set `includeIgnored` to match them.";
    }
    if (!parameters.type.empty() || !parameters.exclude.empty()) {
        text += " Entries that `exclude` or `type` filter out were skipped.";
    }
    return text;
}

// The note begins with a blank because it is appended to the message, and it is empty when nothing
// was skipped, so it can be added without a test.
std::string skipped_note(std::uint64_t skipped) {
    if (skipped == 0) return {};
    return fmt::format(" Skipped {} that could not be read.",
                       view::count(skipped, entries_noun.singular, entries_noun.plural));
}

core::extension::tool::ToolInfo Glob::info() const {
    nlohmann::json strings = {{"type", "array"}, {"items", {{"type", "string"}}}};
    // A copy, so that the minimum of one item applies to `pattern` only; an empty `type` list
    // stays allowed and means no filter.
    nlohmann::json pattern_list = strings;
    pattern_list["minItems"] = 1;
    auto accepted = schema::object(
        {{"pattern",
          {{"anyOf", {{{"type", "string"}}, pattern_list}},
           {"description",
            "Glob, or globs of which entries must match any, matched against paths relative to "
            "`path`, such as `**/*.rs`; `*` does not cross `/`."}}},
         {"path",
          schema::text(
              "Directory to search, relative to the workspace root. Defaults to the root.")},
         {"exclude",
          {{"type", "array"},
           {"items", {{"type", "string"}}},
           {"description",
            "Globs of entries to skip, with the contents of directories among them, matched as "
            "`pattern` is."}}},
         {"type",
          {{"anyOf", {{{"type", "string"}}, strings}},
           {"description",
            "Language types of which only files are listed, such as `rust` or `py`, as "
            "`rg --type` names them."}}},
         {"includeIgnored", schema::flag("Also match paths excluded by `.gitignore`.")},
         {"sort",
          {{"type", "string"},
           {"enum", {"name", "modified"}},
           {"default", "name"},
           {"description",
            "`name` for depth-first name order, or `modified` for the most recently modified "
            "first."}}},
         {"offset", search::offset_schema("One-based entry to start at.")},
         {"limit", search::limit_schema("Maximum number of entries.")}},
        {"pattern"});
    return {std::string(tool_name),
            "Finds files and directories by glob patterns, with their permissions and sizes, such "
            "as the recently changed ones with `sort` set to `modified`, or only files of a "
            "language `type`. Skips paths excluded by `.gitignore` unless `includeIgnored` is "
            "set; pass `nextOffset` as `offset` to continue.",
            std::move(accepted)};
}

std::unique_ptr<core::extension::tool::ToolTask> Glob::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    // The task captures copies and not `this`, so it does not depend on the tool or the caller's
    // arguments outliving this call.
    auto context = context_;
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(icon, title_text(arguments)), {},
        [context, arguments]() -> std::pair<core::session::ToolOutcome, view::Details> {
            auto output = run(context, arguments);
            // A failure carries no details, so the view has only the message to show.
            if (!output)
                return {core::session::ToolOutcome::Failure{std::move(output).error()}, {}};
            std::vector<core::session::Content> contents;
            contents.emplace_back(core::session::Content::Json{std::move(output->page)});
            return {core::session::ToolOutcome::Output{std::move(contents)},
                    view::Details{std::move(output->spans), {}}};
        });
}

// One line for one entry, such as `-rw-rw-rw- 120 src/main.rs` for a file, `drwxrwxrwx - src/` for
// a directory and `lrw-rw-rw- - a -> b` for a link.
io::Result<std::string> Glob::describe(const context::Context& context, const stdfs::path& path) {
    // The link itself is described, so one whose target is gone still gets its line.
    auto metadata = platform::file_io::metadata(path, false);
    if (!metadata) return std::unexpected(os(metadata.error()));
    auto display = context.relative(path);
    bool link = metadata->kind == platform::file_io::Kind::Symlink;
    bool directory = metadata->kind == platform::file_io::Kind::Directory;
    // For links and directories the system's size is not that of any content to read, so a dash
    // takes its place.
    std::string size = link || directory ? "-" : std::to_string(metadata->size);
    if (link) {
        std::error_code code;
        // This gives the target as it is stored in the link, without resolving it or asking
        // whether it exists.
        auto target = stdfs::read_symlink(path, code);
        if (code) return std::unexpected(os(code));
        display += fmt::format(" -> {}", context::display(target));
    } else if (directory) {
        display += '/';
    }
    // Read-only as the standard libraries of other languages take it: no write bit at all.
    bool read_only =
        (metadata->permissions & (stdfs::perms::owner_write | stdfs::perms::group_write |
                                  stdfs::perms::others_write)) == stdfs::perms::none;
    char type = link ? 'l' : directory ? 'd' : '-';
    return fmt::format("{} {} {}", mode_text(type, read_only), size, display);
}

std::expected<Glob::Output, std::string> Glob::run(const context::Context& context,
                                                   const nlohmann::json& arguments) {
    auto fail = [](const io::Error& error) { return std::unexpected(error.message()); };
    auto parameters = parse_parameters(arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    // The schema states the same rule with `minItems`, but it is enforced here.
    if (parameters->pattern.empty()) {
        return std::unexpected(std::string("pattern must contain at least one glob"));
    }
    // Checked before the walk, so that a bad offset or limit does not cost a search through the
    // whole tree. Whether the offset lies within the matches can be told only later, by
    // `page::range`.
    if (auto valid = page::validate(parameters->offset, parameters->limit); !valid) {
        return fail(valid.error());
    }
    auto start = context.search_path(
        parameters->path ? std::optional<stdfs::path>(*parameters->path) : std::nullopt);
    if (!start) return fail(start.error());
    // Links are followed here, unlike in `describe`, so a link to a directory can serve as the
    // place to search.
    auto followed = platform::file_io::metadata(*start, true);
    if (!followed) return fail(os(followed.error()));
    if (followed->kind != platform::file_io::Kind::Directory) {
        return std::unexpected(
            fmt::format("glob path `{}` is not a directory", context.relative(*start)));
    }
    // The filters are built before the walk too, so an invalid glob or an unknown type ends the
    // call at once.
    auto patterns = filter::Globs::paths(parameters->pattern);
    if (!patterns) return fail(patterns.error());
    auto excludes = filter::Globs::paths(parameters->exclude);
    if (!excludes) return fail(excludes.error());
    auto types = filter::FileTypes::create(parameters->type);
    if (!types) return fail(types.error());

    std::vector<Found> found;
    std::uint64_t skipped = 0;
    auto walk = walk::entries(*start, parameters->include_ignored);
    while (auto item = walk.next()) {
        // An entry that cannot be read does not end the search; it is counted and mentioned in the
        // message.
        if (!*item) {
            ++skipped;
            continue;
        }
        const auto& entry = **item;
        // Depth 0 is the search directory itself, which is not one of its own entries.
        if (entry.depth == 0) continue;
        // Patterns are matched against the path below the search directory: with `path` set to
        // `src`, the file `src/main.rs` is matched as `main.rs`.
        auto relative = search::relative_to(*start, entry.path);
        if (!patterns->is_match(relative, entry.path)) continue;
        // The test includes the folders above the entry: excluding `build` also has to drop
        // `build/a.o`, whose own path the glob does not match.
        if (excludes->is_match_within(relative, entry.path)) continue;
        // `*types` is empty when no type was asked for, and then directories and links stay in.
        // With a type, only regular files can pass.
        if (*types && (entry.type != walk::Type::File || !(*types)->is_match(entry.path))) continue;
        Found match{entry.path, std::nullopt};
        if (parameters->sort == Sort::Modified) {
            // When the metadata cannot be read the entry is still a match; it just has no time to
            // sort by.
            if (auto metadata = entry.metadata()) match.modified = metadata->modified;
        }
        found.push_back(std::move(match));
    }
    if (parameters->sort == Sort::Modified) {
        // Newest first, entries without a time last: times 5, none and 9 come out as 9, 5 and
        // none. Two entries without a time compare as equal, as the sort requires, and being
        // stable it leaves equal entries in the order of the walk, so that pages do not shuffle
        // them.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            if (a.modified && b.modified) return *a.modified > *b.modified;
            return a.modified.has_value() && !b.modified.has_value();
        });
    }

    std::uint64_t total = found.size();
    // The one-based offset and the limit become a half-open range of indexes into `found`, so
    // offset 1 starts at `found[0]`.
    auto range = page::range(parameters->offset, parameters->limit, total, entries_noun);
    if (!range) return fail(range.error());
    std::vector<std::string> lines;
    for (auto i = range->start; i < range->end; ++i) {
        auto line = describe(context, found[i].path);
        // Metadata is read afresh here, and an entry that has vanished since the walk fails the
        // call instead of leaving the page one line short.
        if (!line) return fail(line.error());
        lines.push_back(std::move(*line));
    }
    auto text = message(*parameters, total) + skipped_note(skipped) +
                page::note(*range, total, entries_noun);
    Output output;
    output.page = page::output(std::move(text), "entries", std::move(lines), parameters->offset,
                               *range, total);
    // The view shows the number of all matches, which can be larger than the lines on this page.
    // The temporary string lives until `meta_spans` has returned, and that function copies the
    // text, so passing it as a view is enough.
    output.spans = meta_spans(
        {total == 0 ? std::string("no matches") : view::count(total, "match", "matches")});
    return output;
}

}  // namespace fs::tools::glob
