/*
 * Searches file contents for a pattern and returns one page of matching lines, files or counts
 * with a summary sentence. `invoke` wraps `run` in a task. `run` checks the arguments, walks the
 * start path, filters each path and searches what is left, on the calling thread or in batches on
 * a pool. Results are tallied on the calling thread in walk order, so `Found` needs no lock; the
 * workers share only two atomics that limit how much file text is held. Counting goes on after the
 * page is full, because the answer states the total.
 */
#include "extensions/fs/src/tools/grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <span>
#include <stdexcept>
#include <thread>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/fs/src/filter.hpp"
#include "extensions/fs/src/page.hpp"
#include "extensions/fs/src/regex.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/grep_pool.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "extensions/fs/src/tools/search.hpp"
#include "extensions/fs/src/walk.hpp"
#include "platform/file_io.hpp"
#include "platform/thread.hpp"

namespace fs::tools::grep {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
namespace stdfs = std::filesystem;
namespace view = extension_common::view;

constexpr std::string_view tool_name = "fs_grep";
constexpr char32_t icon = U'⌕';
// The units that `offset`, `limit` and the total count in: matching lines for the `lines` output,
// files for the other two.
constexpr page::Noun lines_noun{"matching line", "matching lines"};
constexpr page::Noun files_noun{"file", "files"};

// The JSON names must agree with the properties that `Grep::info` announces; `ignoreCase`, for
// one, fills `ignore_case`. Only `pattern` has to be present.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("pattern", &Parameters::pattern, json::text),
    json::optional("path", &Parameters::path, json::text),
    json::defaulted("include", &Parameters::include, filter::one_or_many),
    json::defaulted("exclude", &Parameters::exclude, filter::one_or_many),
    json::defaulted("type", &Parameters::type, filter::one_or_many),
    json::defaulted("includeIgnored", &Parameters::include_ignored,
                    parameters::lenient(json::flag)),
    json::defaulted("context", &Parameters::context, parameters::lenient(parameters::size)),
    json::defaulted("literal", &Parameters::literal, parameters::lenient(json::flag)),
    json::defaulted("ignoreCase", &Parameters::ignore_case, parameters::lenient(json::flag)),
    json::defaulted("multiline", &Parameters::multiline, parameters::lenient(json::flag)),
    json::defaulted("output", &Parameters::output,
                    json::names<Output>("enum Output", "lines", "files", "counts")),
    json::defaulted("offset", &Parameters::offset, parameters::lenient(parameters::size)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(parameters::size)));

core::Result<Parameters> parse_parameters(const nlohmann::json& arguments) {
    return search::parse(tool_name, form, arguments);
}

// The title is made before the search runs and cannot report an error, so arguments that do not
// parse get a general title and `run` returns the reason later. Pattern `foo` with path `src`
// gives "Search for foo in src".
std::string title_text(const nlohmann::json& arguments) {
    auto parameters = parse_parameters(arguments);
    if (!parameters) return "Search files";
    auto text = fmt::format("Search for {}", parameters->pattern);
    if (parameters->path) text += fmt::format(" in {}", *parameters->path);
    if (!parameters->include.empty()) {
        text += fmt::format(" matching {}", search::joined(parameters->include));
    }
    if (!parameters->type.empty()) {
        text += fmt::format(" of type {}", search::joined(parameters->type));
    }
    if (!parameters->exclude.empty()) {
        text += fmt::format(" excluding {}", search::joined(parameters->exclude));
    }
    return text;
}

// Literal text is escaped so that the same engine can search for it. Both the calling thread and
// the workers compile from this result, which keeps their matches the same.
std::string source_of(const Parameters& parameters) {
    return parameters.literal ? regex::escape(parameters.pattern) : parameters.pattern;
}

// Both kinds of failure end the whole call, so the sentence names the file on which the search
// stopped.
std::string search_failure(regex::Failure failure, std::string_view display) {
    if (failure == regex::Failure::TooExpensive) {
        return fmt::format("the pattern is too expensive to search `{}`", display);
    }
    return fmt::format("the regular expression engine failed on `{}`", display);
}

// The lines that the window `skip` to `take` of the matching lines shows, with their context.
std::vector<std::size_t> shown_lines(const std::vector<std::size_t>& matching, std::size_t skip,
                                     std::size_t take, std::size_t context, std::size_t count) {
    std::vector<std::size_t> shown;
    for (std::size_t k = skip; k < take; ++k) {
        std::size_t o = matching[k];
        std::size_t from = o >= context ? o - context : 0;
        if (!shown.empty()) from = std::max(from, shown.back() + 1);
        for (std::size_t i = from; i <= o + context && i < count; ++i)
            shown.push_back(i);
    }
    return shown;
}

// The file's share of the page, counted among the matches of the files before it. A file
// whose text was not kept is read again for the lines the page shows.
std::expected<void, std::string> add_file(const Parameters& parameters, std::string_view display,
                                          const stdfs::path& path, const FileSearch& searched,
                                          const Expression& expression, const Reading& reading,
                                          std::uint64_t first, std::uint64_t end, Found& found) {
    // The totals in `found` must not yet include this file: they give the position of its first
    // match in the whole result. `tally` adds the file's own counts after this call.
    const auto& matching = searched.matching;
    const std::uint64_t n = matching.size();
    switch (parameters.output) {
        case Output::Lines: {
            auto before = found.matched_lines;
            // `skip` and `take` are the start and end of a window into `matching`, not a start and
            // a length. With `first` 100 and `end` 200, a file of 30 matches after 90 others gets
            // 10 and 30, and one after 190 others gets 0 and 10.
            std::uint64_t skip = before >= first ? 0 : first - before;
            std::uint64_t take = before >= end ? 0 : std::min(n, end - before);
            // An empty window means that the file lies wholly before or after the page. With
            // `first` 100, a first file of 30 matches gets `skip` 100 and `take` 30.
            if (skip >= take) break;
            std::expected<void, regex::Failure> printed;
            if (searched.content) {
                auto all = text::split_lines(*searched.content);
                printed = print(display, all, matching, skip, take, expression, parameters.context,
                                found.items);
            } else {
                // Only the lines to be printed are read again, so a large file is not held whole.
                // The matches and the line count still come from the first search.
                std::map<std::size_t, std::string> lines;
                auto reader = platform::file_io::Reader::open_within(path);
                if (reader && *reader) {
                    Scratch scratch;
                    auto read = read_lines(
                        **reader,
                        shown_lines(matching, skip, take, parameters.context, searched.lines),
                        reading, scratch);
                    if (read) lines = std::move(*read);
                }
                // The views returned here point into `lines`, which therefore has to outlive the
                // call of `print`. A line that the second reading did not deliver gives an empty
                // view.
                auto line = [&](std::size_t i) -> std::string_view {
                    auto found_line = lines.find(i);
                    return found_line == lines.end() ? std::string_view() : found_line->second;
                };
                printed = print(display, searched.lines, line, matching, skip, take, expression,
                                parameters.context, found.items);
            }
            if (!printed) return std::unexpected(search_failure(printed.error(), display));
            break;
        }
        case Output::Files:
            // `matched_files` is the zero-based position of this file among the matching files, as
            // it has not been counted yet. With `first` 0 and `end` 2, the files at positions 0
            // and 1 are listed.
            if (first <= found.matched_files && found.matched_files < end) {
                found.items.emplace_back(display);
            }
            break;
        case Output::Counts:
            if (first <= found.matched_files && found.matched_files < end) {
                found.items.push_back(fmt::format("{}:{}", display, n));
            }
            break;
    }
    return {};
}

// The files named in a sentence: all of them, or the first ten and how many more.
std::string named(const std::vector<std::string>& paths) {
    // Keeps the sentence short when many files are left out: 12 paths give "12 files, among them"
    // and the first ten names.
    constexpr std::size_t most = 10;
    if (paths.size() <= most) return text::listed(paths, "and");
    std::span<const std::string> shown(paths.data(), most);
    return fmt::format("{} files, among them {}", paths.size(), text::listed(shown, "and"));
}

// What a thread keeps from file to file.
struct Searcher {
    Scratch scratch;
};

// What a thread makes of one file.
struct FileOutcome {
    std::optional<Searched> searched;  // none: the file could not be opened
};

// A count set in `tuning` is taken as it is. Otherwise the usable cores are clamped to between 1
// and 12, so 16 cores give 12 threads and a reported 0 still gives 1. With one thread, `run` makes
// no pool.
std::size_t thread_count(const Tuning& tuning) {
    if (tuning.threads > 0) return tuning.threads;
    return std::clamp<std::size_t>(platform::thread::usable_cores(), 1, 12);
}

}  // namespace

// Builds the sentence from the totals of the whole search, not from the page. `run` appends the
// note about the page itself.
std::string message(const Parameters& parameters, const Found& found) {
    std::string scope;
    if (parameters.path) scope += fmt::format(" in `{}`", *parameters.path);
    if (!parameters.include.empty()) {
        scope += fmt::format(" among files matching {}", text::listed(parameters.include, "or"));
    }
    if (!parameters.type.empty()) {
        scope += fmt::format(" of type {}", text::listed(parameters.type, "or"));
    }
    if (!parameters.exclude.empty()) {
        scope += fmt::format(" excluding {}", text::listed(parameters.exclude, "or"));
    }
    // Files left out come first, so that the rest is not taken for the whole answer.
    std::string text;
    if (!found.long_lines.empty()) {
        // Shifting right by 20 turns bytes into whole MiB, rounding down.
        text += fmt::format(
            "Left out {}, which {} a line longer than {} MiB; read {} with `fs_read`. ",
            named(found.long_lines), found.long_lines.size() == 1 ? "holds" : "hold",
            Reading{}.max_line_bytes >> 20, found.long_lines.size() == 1 ? "it" : "them");
    }
    if (!found.too_large.empty()) {
        text += fmt::format(
            "Left out {}, larger than {} MiB, the most that a `multiline` search holds; search "
            "{} without `multiline`. ",
            named(found.too_large), Reading{}.max_whole_bytes >> 20,
            found.too_large.size() == 1 ? "it" : "them");
    }
    if (found.matched_lines > 0) {
        text += fmt::format("Found {} in {}{}.",
                            view::count(found.matched_lines, "matching line", "matching lines"),
                            view::count(found.matched_files, "file", "files"), scope);
    } else {
        // Without a match, each hint names a setting that could have hidden one, and is given only
        // when the call has not already set it that way.
        text += fmt::format("No lines match `{}`{}.", parameters.pattern, scope);
        if (!parameters.include_ignored) {
            text +=
                " Paths excluded by `.gitignore` were skipped; set `includeIgnored` to search "
                "them.";
        }
        std::vector<std::string_view> filters;
        if (!parameters.include.empty()) filters.push_back("include");
        if (!parameters.exclude.empty()) filters.push_back("exclude");
        if (!parameters.type.empty()) filters.push_back("type");
        if (!filters.empty()) {
            text +=
                fmt::format(" Only files that pass {} were searched; loosen them to search more.",
                            text::listed(filters, "and"));
        }
        // When escaping changes nothing, the pattern has no special characters and `literal` would
        // find the same, so the hint is left out.
        if (!parameters.literal && regex::escape(parameters.pattern) != parameters.pattern) {
            text +=
                " The pattern is a regular expression; set `literal` to search for it as plain "
                "text.";
        }
        if (!parameters.ignore_case && regex::has_alphabetic(parameters.pattern)) {
            text += " Set `ignoreCase` to match letters regardless of their case.";
        }
        // The pattern may ask for a line break in two ways: as a backslash followed by `n`, or as
        // a real newline character in the argument.
        if (!parameters.multiline &&
            (parameters.pattern.contains("\\n") || parameters.pattern.contains('\n'))) {
            text += " Set `multiline` to match across line breaks.";
        }
    }
    if (found.skipped > 0) {
        text += fmt::format(" Skipped {} that could not be read.",
                            view::count(found.skipped, "entry", "entries"));
    }
    return text;
}

// The counts cover the whole search, so they can exceed what the page lists: 250 matching lines
// are reported as 250 even when the page holds 100.
view::Details details(std::uint64_t matched_lines, std::uint64_t matched_files) {
    if (matched_lines == 0) return view::Details{meta_spans({"no matches"}), {}};
    auto text = fmt::format("{} in {}", view::count(matched_lines, "match", "matches"),
                            view::count(matched_files, "file", "files"));
    return view::Details{meta_spans({text}), {}};
}

core::extension::tool::ToolInfo Grep::info() const {
    // The second form that `type` accepts: its schema allows one string or an array of strings.
    nlohmann::json strings = {{"type", "array"}, {"items", {{"type", "string"}}}};
    // The schema tells the caller what to send, while `form` and the checks in `run` decide what
    // is accepted. A change to a name, a default or a limit has to be made in both places.
    auto accepted = schema::object(
        {{"pattern",
          schema::text(
              "PCRE2 regular expression to search for, or plain text when `literal` is set.")},
         {"path", schema::text("File or directory to search, relative to the workspace root. "
                               "Defaults to the root.")},
         {"include",
          {{"type", "array"},
           {"items", {{"type", "string"}}},
           {"description",
            "Globs of which files must match any, such as `*.rs`, matched against file names, "
            "or paths relative to `path` when they contain `/`."}}},
         {"exclude",
          {{"type", "array"},
           {"items", {{"type", "string"}}},
           {"description", "Globs of files and directories to skip, matched as `include` is."}}},
         {"type",
          {{"anyOf", {{{"type", "string"}}, strings}},
           {"description",
            "Language types of which files must have any, such as `rust` or `py`, as "
            "`rg --type` names them."}}},
         {"context",
          {{"type", "integer"},
           {"minimum", 0},
           {"maximum", max_context},
           {"default", 0},
           {"description", "Lines to show before and after each match."}}},
         {"literal",
          schema::flag("Search for `pattern` as plain text instead of a regular expression.")},
         {"ignoreCase", schema::flag("Match letters regardless of their case.")},
         {"multiline",
          schema::flag("Let matches span lines, with `.` matching line breaks; every line "
                       "of a match is a matching line.")},
         {"includeIgnored", schema::flag("Also search paths excluded by `.gitignore`.")},
         {"output",
          {{"type", "string"},
           {"enum", {"lines", "files", "counts"}},
           {"default", "lines"},
           {"description",
            "`lines` for matching lines, `files` for the paths of matching files, or `counts` "
            "for `path:count` of them."}}},
         {"offset", search::offset_schema("One-based matching line, or file for `files` and "
                                          "`counts`, to start at.")},
         {"limit", search::limit_schema("Maximum number of matching lines or files.")}},
        {"pattern"});
    return {std::string(tool_name),
            fmt::format(
                "Searches file contents with a regular expression or literal text, optionally "
                "only in files that match `include` globs, a language `type`, and no `exclude` "
                "globs. Returns matching lines as `rg -n` prints them, `path:line:text`, with "
                "`context` lines as `path-line-text`, cut at {} characters, or only the matching "
                "files or their counts. Skips paths excluded by `.gitignore` unless "
                "`includeIgnored` is set; pass `nextOffset` as `offset` to continue.",
                text::max_line_chars),
            std::move(accepted)};
}

std::unique_ptr<core::extension::tool::ToolTask> Grep::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    // The task gets its own copies of the context and the arguments and does not capture `this`,
    // so its work does not depend on the tool object staying alive.
    auto context = context_;
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(icon, title_text(arguments)), {},
        [context, arguments]() -> std::pair<core::session::ToolOutcome, view::Details> {
            auto result = run(context, arguments);
            // A failed search becomes a failure outcome that carries the message, with empty
            // details.
            if (!result)
                return {core::session::ToolOutcome::Failure{std::move(result).error()}, {}};
            std::vector<core::session::Content> contents;
            contents.emplace_back(core::session::Content::Json{std::move(result->page)});
            return {core::session::ToolOutcome::Output{std::move(contents)},
                    std::move(result->details)};
        });
}

std::expected<Grep::Result, std::string> Grep::run(const context::Context& context,
                                                   const nlohmann::json& arguments,
                                                   const Tuning& tuning) {
    // Turns an `io::Error` into the plain message that `run` returns.
    auto fail = [](const io::Error& error) { return std::unexpected(error.message()); };
    auto parsed = parse_parameters(arguments);
    if (!parsed) return std::unexpected(parsed.error().message());
    const Parameters& parameters = *parsed;

    // This expression serves the searches on the calling thread and the printing in `add_file`.
    // Compiling it before the walk also reports a bad pattern before any file is opened.
    auto expression = Expression::compile(
        source_of(parameters), regex::Options{parameters.ignore_case, parameters.multiline},
        parameters.literal);
    if (!expression) {
        return std::unexpected(fmt::format(
            "invalid regular expression: {}{}", expression.error().message(),
            parameters.literal ? "" : "; set `literal` to search for the pattern as plain text"));
    }
    // The schema only announces the maximum; this check enforces it.
    if (parameters.context > max_context) {
        return std::unexpected(fmt::format("context must be at most {} lines", max_context));
    }
    if (auto valid = page::validate(parameters.offset, parameters.limit); !valid) {
        return fail(valid.error());
    }
    std::optional<filter::Globs> include;
    if (!parameters.include.empty()) {
        auto compiled = filter::Globs::names_or_paths(parameters.include);
        if (!compiled) return fail(compiled.error());
        include = std::move(*compiled);
    }
    auto exclude = filter::Globs::names_or_paths(parameters.exclude);
    if (!exclude) return fail(exclude.error());
    auto types = filter::FileTypes::create(parameters.type);
    if (!types) return fail(types.error());
    auto start = context.search_path(parameters.path ? std::optional<stdfs::path>(*parameters.path)
                                                     : std::nullopt);
    if (!start) return fail(start.error());

    // The page covers the zero-based positions from `first` up to but not including `end`: offset
    // 101 with limit 100 gives 100 and 200. The offset must be at least 1 here, because 0 would
    // wrap to the largest value, so the validation above has to come first.
    const std::uint64_t first = parameters.offset - 1;
    // The sum saturates, so that a very large limit cannot wrap `end` to a value below `first`.
    const std::uint64_t end = page::saturating_add(first, parameters.limit);
    // The `files` and `counts` outputs print no text from the files, so for them `page_full`
    // starts out true and no file's text is kept.
    const bool lines_mode = parameters.output == Output::Lines;
    Found found;
    // Once the page is full, the files after it are only counted: their text is not kept.
    std::atomic<bool> page_full = !lines_mode;
    // The text kept by files searched and not yet tallied; reserved before a file is read.
    std::atomic<std::size_t> kept_ahead = 0;
    // Gives 0 for a file that was not opened, failed or kept no text. `search` adds this size and
    // `tally` subtracts it, so the outcome must reach `tally` with its content unchanged.
    auto kept_size = [](const FileOutcome& outcome) -> std::size_t {
        const auto& searched = outcome.searched;
        return searched && *searched && (*searched)->content ? (*searched)->content->size() : 0;
    };
    // Runs on several threads at once. It changes only the two atomics and the `searcher` passed
    // in, so each thread needs a `Searcher` of its own.
    auto search = [&](const std::string& path, const Expression& with, Searcher& searcher) {
        // Reached without links, as the walk found it: a folder swapped for one since cannot
        // lead the search out of the workspace.
        auto reader = platform::file_io::Reader::open_within(path);
        // An outcome without a search result tells `tally` to count the file as skipped.
        if (!reader || !*reader) return FileOutcome{};
        std::size_t reserved = 0;
        if (!page_full.load()) {
            reserved = static_cast<std::size_t>(
                std::min<std::uint64_t>((*reader)->size(), tuning.reading.max_kept_bytes));
            // `fetch_add` returns the old value, so the sum is the total with this file included,
            // and two threads cannot both claim the same room. With a limit of 100 and 70 taken, a
            // file of 40 makes 110 and gives its share back. It is still searched, but without
            // keeping its text, and `add_file` reads it again if the page needs it.
            if (kept_ahead.fetch_add(reserved) + reserved > tuning.reading.max_kept_ahead_bytes) {
                kept_ahead -= reserved;
                reserved = 0;
            }
        }
        FileOutcome outcome{
            search_file(**reader, with, tuning.reading, reserved > 0, searcher.scratch)};
        // What the file kept stays reserved until it is tallied.
        kept_ahead += kept_size(outcome);
        // The reservation is released only after the kept size has been added. In between the file
        // counts twice, which can at most deny another file its room; the reverse order would
        // briefly show text in memory as free room.
        kept_ahead -= reserved;
        return outcome;
    };
    // Runs only on the calling thread and in walk order. The positions on the page depend on that
    // order, and `found` is changed without a lock. An error returned from here ends the search.
    auto tally = [&](const std::string& path,
                     FileOutcome outcome) -> std::expected<void, std::string> {
        kept_ahead -= kept_size(outcome);  // the text is used here and then dropped
        // A file that could not be opened or read is counted and passed over, while a failure of
        // the regular expression engine ends the call below.
        if (!outcome.searched || (!*outcome.searched && std::holds_alternative<std::error_code>(
                                                            outcome.searched->error()))) {
            ++found.skipped;
            return {};
        }
        // The display path is made only for the files that the answer names.
        if (!*outcome.searched) {
            return std::unexpected(search_failure(
                std::get<regex::Failure>(outcome.searched->error()), context.relative(path)));
        }
        const FileSearch& searched = **outcome.searched;
        switch (searched.status) {
            // Files that are not text are passed over without being counted or mentioned; the two
            // cases after this one are named in the message.
            case FileSearch::Status::NotText:
                return {};
            case FileSearch::Status::LongLine:
                found.long_lines.push_back(context.relative(path));
                return {};
            case FileSearch::Status::TooLarge:
                found.too_large.push_back(context.relative(path));
                return {};
            case FileSearch::Status::Searched:
                break;
        }
        if (searched.matching.empty()) return {};
        // This must come before the counters are raised, because `add_file` takes them as the
        // number of matches before this file.
        auto added = add_file(parameters, context.relative(path), path, searched, *expression,
                              tuning.reading, first, end, found);
        if (!added) return added;
        found.matched_lines += searched.matching.size();
        found.matched_files += 1;
        // With `end` 200, going from 190 to 220 matching lines fills the page. The flag only saves
        // memory: a worker that sees it late keeps text that is not printed, and the counting goes
        // on for the total.
        if (lines_mode ? found.matched_lines >= end : found.matched_files >= end) page_full = true;
        return {};
    };

    // Files go to the threads a few at a time, so that handing them over costs little.
    constexpr std::size_t batch_files = 32;
    using Batch = std::vector<std::string>;
    // `outcomes[i]` belongs to `paths[i]`; `tally_oldest` relies on the two having the same length
    // and order.
    struct Done {
        Batch paths;
        std::vector<FileOutcome> outcomes;
    };
    using Pool = OrderedPool<Batch, Done>;
    const std::size_t threads = thread_count(tuning);
    // Declared after `search` and the atomics that the workers use, so that on an early return the
    // pool is destroyed before them.
    std::optional<Pool> pool;
    if (threads > 1) {
        auto source = source_of(parameters);
        regex::Options options{parameters.ignore_case, parameters.multiline};
        bool literal = parameters.literal;
        // At most `8 * threads` batches ahead of the tally: enough to keep every thread busy
        // while the walk waits for a listing or a large file holds the oldest batch.
        pool.emplace(threads, 8 * threads, [=, &search]() -> Pool::Work {
            // The workers do not use the expression of the calling thread: each call of this
            // factory compiles another one from the copied source and options.
            auto own = Expression::compile(source, options, literal);
            // The same source and options have already compiled above, so a failure here is not
            // reported as a bad pattern but thrown.
            if (!own) throw std::runtime_error(own.error().message());
            // Copies of the returned callable share one expression and one set of scratch buffers.
            auto shared = std::make_shared<Expression>(std::move(*own));
            auto searcher = std::make_shared<Searcher>();
            return [shared, searcher, &search](Batch& batch) {
                // The paths move into `done` first and the loop reads them from there, as `batch`
                // no longer holds them.
                Done done{std::move(batch), {}};
                for (const auto& path : done.paths)
                    done.outcomes.push_back(search(path, *shared, *searcher));
                return done;
            };
        });
    }
    Searcher searcher;  // for the files searched on this thread
    Batch batch;
    // Takes one batch from the pool and tallies its files in the order in which the walk found
    // them.
    auto tally_oldest = [&]() -> std::expected<void, std::string> {
        auto done = pool->take();
        for (std::size_t i = 0; i < done.paths.size(); ++i) {
            if (auto tallied = tally(done.paths[i], std::move(done.outcomes[i])); !tallied)
                return tallied;
        }
        return {};
    };
    auto hand_over = [&]() -> std::expected<void, std::string> {
        // Making room before submitting bounds the work ahead of the tally. With 4 threads that is
        // 32 batches of 32 files, or 1024 files.
        if (pool->full()) {
            if (auto tallied = tally_oldest(); !tallied) return tallied;
        }
        pool->submit(std::move(batch));
        // The batch was moved from, so it is set to a known empty state before it is filled again.
        batch = {};
        batch.reserve(batch_files);
        return {};
    };
    auto files = walk::files(*start, parameters.include_ignored);
    while (auto item = files.next()) {
        // An entry that the walk could not deliver is counted as skipped, and the walk goes on.
        if (!*item) {
            ++found.skipped;
            continue;
        }
        const std::string& path = **item;
        auto relative = search::relative_to(*start, path);
        // The filters work on the path alone and run before the file is opened, so a file they
        // drop is neither read nor counted as skipped.
        if (include && !include->is_match(relative, path)) continue;
        if (exclude->is_match_within(relative, path)) continue;
        if (*types && !(*types)->is_match(path)) continue;
        if (!pool) {
            // Without a pool each file is searched and tallied at once, so at most one file's text
            // is held at a time.
            if (auto tallied = tally(path, search(path, *expression, searcher)); !tallied)
                return std::unexpected(tallied.error());
            continue;
        }
        // `path` refers to the string moved away here and must not be used after this line.
        batch.push_back(std::move(**item));
        if (batch.size() == batch_files) {
            if (auto handed = hand_over(); !handed) return std::unexpected(handed.error());
        }
    }
    // Hands over the last, partly filled batch: 70 files make two batches of 32 and one of 6.
    if (pool && !batch.empty()) {
        if (auto handed = hand_over(); !handed) return std::unexpected(handed.error());
    }
    // The batches still in the pool have to be tallied before the totals below are read.
    while (pool && !pool->empty()) {
        if (auto tallied = tally_oldest(); !tallied) return std::unexpected(tallied.error());
    }

    const auto& noun = lines_mode ? lines_noun : files_noun;
    // The total is in the same unit as `offset` and `limit`, so that the range and the next offset
    // fit together.
    std::uint64_t total = lines_mode ? found.matched_lines : found.matched_files;
    // The range can be worked out only now, since the total is known only when every file has been
    // tallied.
    auto range = page::range(parameters.offset, parameters.limit, total, noun);
    if (!range) return fail(range.error());
    auto text = message(parameters, found) + page::note(*range, total, noun);
    std::string_view key = parameters.output == Output::Lines   ? "lines"
                           : parameters.output == Output::Files ? "files"
                                                                : "counts";
    Result result;
    result.page = page::output(std::move(text), key, std::move(found.items), parameters.offset,
                               *range, total);
    // Moving the items into the page leaves the counters in `found` as they were, so they can
    // still be read here.
    result.details = details(found.matched_lines, found.matched_files);
    return result;
}

}  // namespace fs::tools::grep
