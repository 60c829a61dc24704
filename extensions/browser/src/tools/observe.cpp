#include "extensions/browser/src/tools/observe.hpp"

#include <fmt/format.h>

#include "extensions/browser/src/tools/paginate.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/view/diff.hpp"

namespace browser::tools {

namespace {

namespace diff = extension_common::view::diff;

constexpr std::uint64_t outline_limit = 400;

std::string_view marker(diff::Line::Kind kind) {
    switch (kind) {
        case diff::Line::Kind::Removed:
            return "- ";
        case diff::Line::Kind::Added:
            return "+ ";
        case diff::Line::Kind::Unchanged:
            break;
    }
    return "  ";
}

// Offset 1 is never past the last line.
Excerpt first_page(std::span<const std::string> lines) {
    return *paginate(lines, 1, outline_limit);
}

}  // namespace

std::string_view name(Observe observe) {
    return observe_kind.names[static_cast<std::size_t>(observe)];
}

nlohmann::json observe_schema(Observe fallback) {
    return {{"type", "string"},
            {"enum", {"diff", "snapshot", "screenshot", "none"}},
            {"default", name(fallback)},
            {"description",
             "What to return about the page afterwards: the changed lines of its outline (the "
             "whole outline after a navigation), its outline, a screenshot of the viewport, or "
             "nothing."}};
}

Sight sight(Observe observe, bool dialog, bool before, const nlohmann::json& result) {
    if (observe == Observe::None) return Sight::Nothing;
    if (dialog) return Sight::Blocked;
    switch (observe) {
        case Observe::Screenshot:
            return Sight::Screenshot;
        case Observe::Snapshot:
            return Sight::Outline;
        case Observe::Diff:
        case Observe::None:
            break;
    }
    auto navigated = result.find("navigated");
    bool moved = navigated != result.end() && navigated->is_boolean() && navigated->get<bool>();
    return before && !moved ? Sight::Changes : Sight::Outline;
}

Contents whole_outline(std::span<const std::string> lines, nlohmann::json& result) {
    auto page = first_page(lines);
    result["outline"] = "snapshot";
    if (page.more)
        note(result, fmt::format("The outline has {} lines; continue with browser_snapshot and "
                                 "offset {}.",
                                 page.total, page.next_offset));
    Contents contents;
    contents.emplace_back(core::session::Content::Text{std::move(page.text)});
    return contents;
}

Contents changed_outline(std::span<const std::string> before, std::span<const std::string> now,
                         nlohmann::json& result) {
    auto hunks = diff::hunks(diff::lines(fmt::format("{}", fmt::join(before, "\n")),
                                         fmt::format("{}", fmt::join(now, "\n"))));
    if (hunks.empty()) {
        result["outline"] = "unchanged";
        return {};
    }
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < hunks.size(); ++i) {
        if (i > 0) rows.emplace_back("…");
        for (const auto& line : hunks[i].lines)
            rows.push_back(fmt::format("{}{}", marker(line.kind), line.text));
    }
    auto page = first_page(rows);
    result["outline"] = "diff";
    if (page.more)
        note(result, "The diff is cut; take a browser_snapshot to see the whole outline.");
    Contents contents;
    contents.emplace_back(core::session::Content::Text{std::move(page.text)});
    return contents;
}

std::expected<Contents, std::string> observe(page::Page& page, Observe observe,
                                             const std::optional<page::Outline>& before,
                                             nlohmann::json& result) {
    auto dialog = page.dialog();
    if (!dialog) return std::unexpected(std::move(dialog).error());
    Sight seen = sight(observe, dialog->has_value(), before.has_value(), result);
    switch (seen) {
        case Sight::Nothing:
            return Contents();
        case Sight::Blocked:
            note(result, dialog_note);
            return Contents();
        case Sight::Screenshot:
            return screenshot::viewport(page);
        case Sight::Outline:
        case Sight::Changes:
            break;
    }
    auto now = page.outline(nlohmann::json::object());
    if (!now) return std::unexpected(std::move(now).error());
    if (seen == Sight::Changes) return changed_outline(before->lines, now->lines, result);
    return whole_outline(now->lines, result);
}

}  // namespace browser::tools
