/*
 * Replaces exact text in one existing file and reports the lines and the diff. `invoke` takes the
 * read record from the session, and the task later calls `run`, which checks the arguments, the
 * path, the kind of entry, the record, the encoding and the number of matches in that order and
 * writes only when all have passed. Before the search, both texts are fitted to the line endings
 * of the file. `occurrences` and `replaced` step through the content in the same way, so the
 * number reported is the number replaced.
 */
#include "extensions/fs/src/tools/edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/closest.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::edit {

namespace {

namespace file_io = platform::file_io;
namespace view = extension_common::view;
namespace json = core::json;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "fs_edit";
constexpr char32_t icon = U'✎';

// A missing `replaceAll` stays false, which makes `run` refuse a text that occurs more than once.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("path", &Parameters::path, json::text),
    json::required("oldString", &Parameters::old_string, json::text),
    json::required("newString", &Parameters::new_string, json::text),
    json::defaulted("replaceAll", &Parameters::replace_all,
                    extension_common::parameters::lenient(json::flag)));

Title title(const context::Context& context, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return Title::from_text(icon, "Edit a file");
    auto place = located(context, parameters->path, context.resolve_existing(parameters->path));
    return path_title(icon, "Edit", place.display, place.path);
}

// The 1-based line of each occurrence; occurrences do not overlap.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view old) {
    // `old` must not be empty: an empty text is found at every offset, and a step of its size
    // would search from the same place forever. `run` refuses it beforehand.
    std::vector<std::size_t> lines;
    std::size_t line = 1;
    std::size_t counted = 0;  // line feeds before this offset are in `line`
    for (auto at = text.find(old); at != std::string_view::npos;
         at = text.find(old, at + old.size())) {
        line +=
            static_cast<std::size_t>(std::count(text.begin() + counted, text.begin() + at, '\n'));
        // This is the start of the match and not its end, so line feeds inside a match of several
        // lines still count for the next one.
        counted = at;
        lines.push_back(line);
    }
    return lines;
}

// The search runs on the old text and never on the result, so replacing `a` with `aa` comes to an
// end. The same precondition holds as for `occurrences`: `old` is not empty.
std::string replaced(std::string_view text, std::string_view old, std::string_view with) {
    std::string result;
    std::size_t from = 0;
    for (auto at = text.find(old); at != std::string_view::npos;
         at = text.find(old, at + old.size())) {
        result += text.substr(from, at - from);
        result += with;
        from = at + old.size();
    }
    // What follows the last match; without a match this is the whole text.
    result += text.substr(from);
    return result;
}

}  // namespace

core::extension::tool::ToolInfo Edit::info() const {
    auto parameters = schema::object(
        {{"path", schema::path("src/main.rs")},
         {"oldString", schema::text("Exact text to replace. It must occur exactly once unless "
                                    "`replaceAll` is set.")},
         {"newString", schema::text("Replacement text. It must differ from `oldString`.")},
         {"replaceAll", schema::flag("Replace every occurrence of `oldString`.")}},
        {"path", "oldString", "newString"});
    // The doubled backslash puts the two characters `\n` into the description instead of a real
    // line break.
    return {std::string(tool_name),
            "Replaces exact text in an existing file that you have read; `\\n` also matches "
            "Windows line endings.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Edit::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    // The session is only lent to this call, so the record is made here and moved into the task.
    auto seen = seen::Seen::create(context_, session);
    return change_task(title(context_, arguments),
                       [context = context_, arguments, seen = std::move(seen)] {
                           return run(context, arguments, seen);
                       });
}

std::expected<Change, std::string> Edit::run(const context::Context& context,
                                             const nlohmann::json& arguments,
                                             const seen::Seen& seen) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    if (parameters->old_string.empty()) {
        return std::unexpected("oldString cannot be empty; use the write tool to create files");
    }
    if (parameters->old_string == parameters->new_string) {
        return std::unexpected("oldString and newString must be different");
    }
    auto resolved = context.resolve_existing(parameters->path);
    if (!resolved) return std::unexpected(resolved.error().message());
    auto display = context.relative(*resolved);

    // The kind is tested before the read record, so that a directory is reported as not being a
    // file whatever the record says.
    auto metadata = file_io::metadata(*resolved, true);
    if (!metadata) return std::unexpected(io::Error::os(metadata.error()).message());
    if (metadata->kind != file_io::Kind::File) return std::unexpected(not_a_file(display));
    if (auto checked = seen.check(*resolved, display); !checked) {
        return std::unexpected(checked.error().message());
    }

    auto bytes = read_file(*resolved, display);
    if (!bytes) return std::unexpected(bytes.error().message());
    if (!core::json::utf8::valid(*bytes)) {
        return std::unexpected(fmt::format("cannot edit non-UTF-8 file `{}`", display));
    }
    const std::string& content = *bytes;

    // Both strings are moved out of the parameters, so from here on only `old` and `with` hold
    // them.
    std::string old = std::move(parameters->old_string);
    std::string with = std::move(parameters->new_string);
    // The text is first tried as given. If a search text without a line feed is found, it says
    // nothing about line endings, so the majority in the file decides for the new text: in
    // `a\r\nb\r\n`, replacing `b` with `b\nc` inserts `b\r\nc`. A search text with line feeds that
    // matches as it is already fits the file, and the new text is left alone.
    if (content.find(old) != std::string::npos) {
        if (old.find('\n') == std::string::npos && mostly_crlf(content)) with = crlf(with);
    } else if (content.find("\r\n") != std::string::npos) {
        // A search for `a\nb` cannot match `a\r\nb`, so it is converted and tried again below. The
        // new text has to go along, or the edit would leave bare line feeds among the pairs.
        old = crlf(old);
        with = crlf(with);
    }

    auto lines = occurrences(content, old);
    if (lines.empty()) return std::unexpected(closest::not_found(content, old, display));
    // Two matches on one line list that line twice, as in `4, 9, 9`, so the numbers in the message
    // agree with the count.
    if (lines.size() > 1 && !parameters->replace_all) {
        return std::unexpected(fmt::format(
            "oldString occurs {} times in `{}`, at lines {}; add surrounding lines to make it "
            "unique or set replaceAll",
            lines.size(), display, list(lines)));
    }
    auto edited = replaced(content, old, with);
    // No permissions are passed, so the file keeps those it has.
    if (auto written = write_file(*resolved, edited); !written) {
        return std::unexpected(written.error().message());
    }

    // These are lines of the old content; where the new text has more lines than the old, later
    // places have moved down in the written file.
    auto place = lines.size() == 1 ? fmt::format("line {}", lines.front())
                                   : fmt::format("lines {}", list(lines));
    auto message =
        fmt::format("Replaced {} in `{}` at {}.",
                    view::count(lines.size(), "occurrence", "occurrences"), display, place);
    auto change = file_diff(content, edited);
    nlohmann::json result = {
        {"action", "updated"},
        {"message", std::move(message)},
        {"path", display},
        {"replacements", lines.size()},
    };
    return Change{std::move(result),
                  view::Details{std::move(change.counts), std::move(change.rows)}};
}

bool mostly_crlf(std::string_view text) {
    std::size_t pairs = 0;
    std::size_t bare = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        // The conditional picks the counter to raise. `a\r\nb\nc\r\n` gives 2 pairs and 1 bare
        // line feed, so the answer is true.
        ++(i > 0 && text[i - 1] == '\r' ? pairs : bare);
    }
    // A tie counts as not mostly paired, and so does a text without line feeds.
    return pairs > bare;
}

std::string crlf(std::string_view text) {
    std::string result;
    // The extra sixteenth is only a guess at the number of added characters; the string still
    // grows when there are more.
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The carriage return of an existing pair is dropped here and put back with its line feed,
        // so pairs are not doubled: `a\r\nb\nc` becomes `a\r\nb\r\nc`, and converting that again
        // changes nothing.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') result += '\r';
        result += text[i];
    }
    return result;
}

std::string list(const std::vector<std::size_t>& numbers) {
    return fmt::format("{}", fmt::join(numbers, ", "));
}

}  // namespace fs::tools::edit
