/*
 * Replaces or creates one file and reports the change as a diff. `invoke` derives a title and the
 * session's record of seen files at once, and the returned task later calls `run` with both
 * arguments and record. `run` goes from checks to reading the old text, then to creating parents
 * and writing, so the refusals come before the first change on disk. Whether old text was found
 * decides between an update and an addition in the result.
 */
#include "extensions/fs/src/tools/write.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::write {

namespace {

namespace file_io = platform::file_io;
namespace view = extension_common::view;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "fs_write";
constexpr char32_t edit_icon = U'✎';
constexpr char32_t create_icon = U'+';

// `content` is required, so a call that leaves it out fails to parse instead of emptying the file.
constexpr auto form = core::json::record<Parameters>(
    "struct Parameters", core::json::required("path", &Parameters::path, core::json::text),
    core::json::required("content", &Parameters::content, core::json::text));

// Only a forecast for display: the file may appear or vanish before the task runs, so `run` looks
// again and does not rely on this answer. A path that fails to resolve counts as not existing and
// gets the create title.
Title title(const context::Context& context, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return Title::from_text(edit_icon, "Write a file");
    auto resolved = context.resolve_for_write(parameters->path);
    bool exists = resolved && file_io::metadata(*resolved, true).has_value();
    auto place = located(context, parameters->path, resolved);
    if (exists) return path_title(edit_icon, "Write", place.display, place.path);
    return path_title(create_icon, "Create", place.display, place.path);
}

std::string failure(const io::Error& error) {
    return error.message();
}

}  // namespace

core::extension::tool::ToolInfo Write::info() const {
    auto parameters = schema::object({{"path", schema::path("src/main.rs")},
                                      {"content", schema::text("Complete content of the file.")}},
                                     {"path", "content"});
    return {std::string(tool_name),
            "Creates a file or replaces its whole content; missing parent directories are created.",
            std::move(parameters), /*strict=*/true};
}

std::unique_ptr<core::extension::tool::ToolTask> Write::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    // Moved into the task below, because `session` is only a reference here and the task does not
    // keep it.
    auto seen = seen::Seen::create(context_, session);
    return change_task(title(context_, arguments),
                       [context = context_, arguments, seen = std::move(seen)] {
                           return run(context, arguments, seen);
                       });
}

std::expected<Change, std::string> Write::run(const context::Context& context,
                                              const nlohmann::json& arguments,
                                              const seen::Seen& seen) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    auto resolved = context.resolve_for_write(parameters->path);
    if (!resolved) return std::unexpected(failure(resolved.error()));
    auto display = context.relative(*resolved);

    // Only files are opened: a FIFO or device at the path would block or misbehave.
    if (auto metadata = file_io::metadata(*resolved, true)) {
        // A path without metadata skips both kind checks, which is how a file yet to be created
        // gets through.
        if (metadata->kind == file_io::Kind::Directory) {
            return std::unexpected(fmt::format("`{}` is a directory", display));
        }
        if (metadata->kind != file_io::Kind::File) {
            return std::unexpected(not_a_file(display));
        }
    }
    // Must stay ahead of `create_parent` and `write_file`, so that a refused call leaves the disk
    // as it was.
    if (auto checked = seen.check(*resolved, display); !checked) {
        return std::unexpected(failure(checked.error()));
    }

    // Empty means there was no file, which is not the same as an empty file: the latter holds ""
    // and is reported as overwritten. Any read error other than `NotFound` ends the call, so
    // existing content that cannot be read is not replaced.
    std::optional<std::string> old_text;
    if (auto bytes = read_file(*resolved, display)) {
        // The lossy conversion serves the diff alone, letting old content that is not valid UTF-8
        // still be compared; what gets written comes from `content`.
        old_text = core::json::utf8::lossy(*bytes);
    } else if (bytes.error().kind() != io::Kind::NotFound) {
        return std::unexpected(failure(bytes.error()));
    }

    if (auto created = create_parent(*resolved); !created) {
        return std::unexpected(failure(created.error()));
    }
    const auto& content = parameters->content;
    // Needs the old text, which has to be read before the write replaces it; a new file is
    // compared with empty text.
    auto change = file_diff(old_text.value_or(""), content);

    if (auto written = write_file(*resolved, content); !written) {
        return std::unexpected(failure(written.error()));
    }

    auto message = fmt::format("{} `{}` with {}.", old_text ? "Overwrote" : "Created", display,
                               counts(content));
    nlohmann::json result = {
        {"action", old_text ? "updated" : "added"},
        {"message", std::move(message)},
        {"path", display},
    };
    return Change{std::move(result),
                  view::Details{std::move(change.counts), std::move(change.rows)}};
}

// For example, "a\nb" has one line feed and an unfinished last line, giving 2 lines and 3 bytes;
// "a\n" gives 1 line, and empty content 0. Sizes are bytes, not characters, so "é" in UTF-8 counts
// as 2.
std::string counts(std::string_view content) {
    auto lines = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
    if (!content.empty() && !content.ends_with('\n')) ++lines;
    return fmt::format("{} ({})", view::count(lines, "line", "lines"),
                       view::count(content.size(), "byte", "bytes"));
}

}  // namespace fs::tools::write
