/*
 * Shows what a unified diff is going to change and then runs it as one transaction.
 * `Patch::invoke` parses the patch for the title and the preview alone, with `Patch::file`
 * describing each operation and `preview_of` joining the rows. The work itself goes through
 * `Patch::run`, which parses the arguments afresh and leaves the disk to `execute`. `PatchCall`
 * wraps the resulting task to change how a call that was not run is drawn.
 */
#include "extensions/fs/src/tools/patch.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view/diff.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/fs/src/patch/parse.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/patch_transaction.hpp"
#include "extensions/fs/src/tools/schema.hpp"

namespace fs::tools::patch {

namespace {

namespace view = extension_common::view;
namespace diff = extension_common::view::diff;
using core::session::ToolOutcome;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "fs_patch";
constexpr char32_t icon = U'✎';
constexpr std::size_t preview_rows = 40;

constexpr auto form = core::json::record<Parameters>(
    "struct Parameters",
    core::json::required("patchText", &Parameters::patch_text, core::json::text));

core::Style dim() {
    return core::Style{.dim = true};
}

// The spans are taken by value and moved on, so a caller that passes a named list keeps its own.
// `invoke` relies on this: it appends the first file's spans to the title and uses them again in
// the preview.
void append(core::Spans& to, core::Spans spans) {
    to.insert(to.end(), std::make_move_iterator(spans.begin()),
              std::make_move_iterator(spans.end()));
}

diff::Line::Kind kind_of(fs::patch::Line::Kind kind) {
    switch (kind) {
        case fs::patch::Line::Kind::Removed:
            return diff::Line::Kind::Removed;
        case fs::patch::Line::Kind::Added:
            return diff::Line::Kind::Added;
        default:
            return diff::Line::Kind::Unchanged;
    }
}

// The hunks as diff views, numbered from their headers where they have line numbers.
void add_rows(FileDiff& file, const std::vector<fs::patch::Hunk>& hunks) {
    using Wide = __int128;
    // Line numbers come from the patch text and may be huge, and removals can push a sum below
    // zero. The sums are therefore done in 128 bits and clamped on the way back.
    auto to_size = [](Wide value) {
        return static_cast<std::size_t>(
            std::clamp<Wide>(value, 0, std::numeric_limits<std::size_t>::max()));
    };
    std::vector<diff::Hunk> shown;
    Wide growth = 0;  // added minus removed lines of the earlier hunks
    for (const auto& hunk : hunks) {
        diff::Hunk view_hunk;
        std::size_t added = 0;
        std::size_t removed = 0;
        for (const auto& line : hunk.lines) {
            view_hunk.lines.push_back(diff::Line{kind_of(line.kind), line.text});
            if (line.kind == fs::patch::Line::Kind::Added) ++added;
            if (line.kind == fs::patch::Line::Kind::Removed) ++removed;
        }
        // A hunk without a line number stays unnumbered, yet its added and removed lines still
        // count towards `growth` and the totals.
        if (hunk.old_start) {
            // A pure insertion goes after its header's line.
            Wide start = *hunk.old_start;
            if (added == hunk.lines.size()) ++start;
            // Lines count from 1, so a start of 0 on any other hunk is raised.
            start = std::max<Wide>(start, 1);
            view_hunk.old_start = to_size(start);
            view_hunk.new_start = to_size(start + growth);
        }
        // This comes after the numbers are set, because a hunk's own changes shift just the hunks
        // that follow it.
        growth += static_cast<Wide>(added) - static_cast<Wide>(removed);
        file.added += added;
        file.removed += removed;
        shown.push_back(std::move(view_hunk));
    }
    // The rows are not cut here; `preview_of` does that over all files together.
    file.rows = diff::rows(shown, std::numeric_limits<std::size_t>::max());
}

// Every file's header row when there are several, their diff rows, cut at 40 rows.
std::vector<view::Row> preview_of(const std::vector<FileDiff>& files) {
    std::vector<view::Row> rows;
    for (const auto& file : files) {
        // A single file needs no header row, since the call's title already shows its path.
        if (files.size() > 1) {
            view::Row header = file.spans;
            if (!file.tag.empty()) {
                header.push_back(core::Span::text(fmt::format(" ({})", file.tag), dim()));
            }
            if (file.added > 0 || file.removed > 0) {
                header.push_back(core::Span::text("  "));
                append(header, diff::stat_spans(file.added, file.removed));
            }
            rows.push_back(std::move(header));
        }
        rows.insert(rows.end(), file.rows.begin(), file.rows.end());
    }
    // Header rows count towards the limit, the closing row does not: of 42 rows 40 stay, followed
    // by "… 2 more lines", which makes 41. The number dropped has to be taken before the resize.
    if (rows.size() > preview_rows) {
        auto dropped = rows.size() - preview_rows;
        rows.resize(preview_rows);
        rows.push_back({core::Span::text(
            fmt::format("… {}", view::count(dropped, "more line", "more lines")), dim())});
    }
    return rows;
}

// The one-shot task, which once cancelled before it ran shows only its title, as failed.
class PatchCall final : public core::extension::tool::ToolTask {
  public:
    PatchCall(Title title, std::unique_ptr<core::extension::tool::ToolTask> inner)
        : title_(std::move(title)), inner_(std::move(inner)) {}

    core::Spans render() const override {
        if (not_run_) return title_.render(view::CallState::Failed);
        return inner_->render();
    }

    std::optional<ToolOutcome> advance() override {
        auto outcome = inner_->advance();
        // The outcome is passed on unchanged; it is only noted, so that `render` switches from the
        // inner task to the failed title.
        if (outcome && std::holds_alternative<ToolOutcome::NotRun>(outcome->kind)) not_run_ = true;
        return outcome;
    }

    void cancel() override { inner_->cancel(); }

  private:
    Title title_;
    std::unique_ptr<core::extension::tool::ToolTask> inner_;
    bool not_run_ = false;
};

}  // namespace

core::extension::tool::ToolInfo Patch::info() const {
    auto parameters = schema::object(
        {{"patchText", schema::text("Unified diff, as `diff -u` or `git diff` prints it.")}},
        {"patchText"});
    return {std::string(tool_name),
            "Changes several places or files at once with a unified diff, which applies "
            "completely or not at all.",
            std::move(parameters), /*strict=*/true};
}

std::unique_ptr<core::extension::tool::ToolTask> Patch::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    // This is made now because the work below is not given `session`; the lambda owns the result.
    auto seen = seen::Seen::create(context_, session);

    // Only for the title and preview: what fails here is reported when the work runs.
    std::optional<std::vector<fs::patch::Operation>> operations;
    // If either parse fails, `operations` stays empty, and the call keeps the general title and an
    // empty preview.
    if (auto parameters = extension_common::parameters::parse(tool_name, form, arguments)) {
        if (auto parsed = fs::patch::parse::parse(parameters->patch_text)) {
            operations = std::move(*parsed);
        }
    }

    auto title = Title::from_text(icon, "Apply patch");
    view::Details preview;
    if (operations) {
        std::vector<FileDiff> files;
        std::size_t added = 0;
        std::size_t removed = 0;
        for (const auto& operation : *operations) {
            // Each operation is looked up on the disk as it is now, so a file that an earlier
            // operation of the same patch creates is not found yet.
            files.push_back(file(context_, operation));
            added += files.back().added;
            removed += files.back().removed;
        }
        if (files.size() == 1) {
            core::Spans spans{core::Span::text(" ")};
            append(spans, files.front().spans);
            title = Title(icon, files.front().label, std::move(spans));
        } else {
            // The count is of operations, so a path that two of them change counts twice.
            title = Title::from_text(
                icon, fmt::format("Modify {}", view::count(files.size(), "file", "files")));
        }
        // The totals cover all files, also the rows that the preview cuts off.
        preview = view::Details{diff::stat_spans(added, removed), preview_of(files)};
    }

    // `title` is used here and again for `PatchCall`, so it may be moved from only in the last
    // statement.
    auto inner = extension_common::tool::detailed(
        title, preview,
        [context = context_, arguments, seen = std::move(seen),
         preview]() -> std::pair<ToolOutcome, view::Details> {
            auto contents = run(context, arguments, seen);
            // A failed call comes back with empty details, which drops the preview of changes that
            // were not made.
            if (!contents) return {ToolOutcome::Failure{std::move(contents).error()}, {}};
            return {ToolOutcome::Output{std::move(*contents)}, preview};
        });
    return std::make_unique<PatchCall>(std::move(title), std::move(inner));
}

std::expected<std::vector<core::session::Content>, std::string> Patch::run(
    const context::Context& context, const nlohmann::json& arguments, const seen::Seen& seen) {
    // Both kinds of failure, bad arguments and a failed transaction, end as plain message text;
    // the error's kind and code go no further.
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    auto result = execute(context, parameters->patch_text, seen);
    if (!result) return std::unexpected(result.error().message());
    std::vector<core::session::Content> contents;
    contents.emplace_back(core::session::Content::Json{std::move(*result)});
    return contents;
}

// The resolvers are the ones the transaction's planner uses: the entry itself for a deletion or
// the source of a move, the existing file for an update in place, and a path for writing for what
// is new. Changing one side alone would make the preview name another path than the one changed.
FileDiff Patch::file(const context::Context& context, const fs::patch::Operation& operation) {
    FileDiff file;
    if (const auto* create = std::get_if<fs::patch::Create>(&operation)) {
        auto place = located(context, create->path, context.resolve_for_write(create->path));
        file.spans = view::path::path(place.display, place.path);
        file.label = "Create";
        file.tag = "new";
        add_rows(file, create->hunks);
    } else if (const auto* remove = std::get_if<fs::patch::Delete>(&operation)) {
        auto place = located(context, remove->path, context.resolve_entry(remove->path));
        file.spans = view::path::path(place.display, std::nullopt);
        file.label = "Delete";
        file.tag = "deleted";
        add_rows(file, remove->hunks);
    } else {
        // `std::get` throws on a further alternative of the variant, so a new kind of operation
        // needs its own branch above.
        const auto& update = std::get<fs::patch::Update>(operation);
        if (update.destination) {
            auto source = located(context, update.path, context.resolve_entry(update.path));
            auto target = located(context, *update.destination,
                                  context.resolve_for_write(*update.destination));
            file.spans = view::path::change(source.display, target.display);
            file.label = "Move";
        } else {
            auto place = located(context, update.path, context.resolve_existing(update.path));
            file.spans = view::path::path(place.display, place.path);
            file.label = "Update";
        }
        // A pure move has no hunks and so gets no rows and zero counts.
        add_rows(file, update.hunks);
    }
    return file;
}

}  // namespace fs::tools::patch
