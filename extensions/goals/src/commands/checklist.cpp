/*
 * Builds the output of the `goals` command. `execute` replays the session into a store of its own
 * and hands it to a task whose closure calls `render`; `render` joins the header parts on one line
 * and puts below it the rows that `goal` makes for each goal in store order. Marks, titles and the
 * progress gauge come from `rows`.
 */
#include "extensions/goals/src/commands/checklist.hpp"

#include <array>

#include <fmt/format.h>

#include "extensions/common/command.hpp"
#include "extensions/goals/src/replay.hpp"
#include "extensions/goals/src/rows.hpp"

namespace goals::commands::checklist {

namespace {

namespace view = extension_common::view;
using core::Span;

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

}  // namespace

std::vector<view::Row> goal(const store::Goal& goal) {
    std::vector<view::Row> rows = {{rows::mark(goal.status), Span::text(" "),
                                    Span::text(fmt::format("#{} ", goal.id), dim()),
                                    rows::title(goal.status, view::single_line(goal.title))}};
    // Unlike `rows::goal`, the description and all notes are shown whatever the status, and no
    // `shorten` is applied.
    if (goal.description)
        rows.push_back(
            {Span::text(fmt::format("    {}", view::single_line(*goal.description)), dim())});
    for (const auto& note : goal.notes)
        rows.push_back({Span::text(fmt::format("    – {}", view::single_line(note)), dim())});
    return rows;
}

core::Spans render(const store::Store& store) {
    const auto& goals = store.goals();
    if (goals.empty()) return {Span::text("No goals yet.", dim())};
    core::Style bold;
    bold.bold = true;
    std::vector<core::Spans> parts = {{Span::text("Goals", bold)}, rows::progress(store)};
    // Indexed by the numeric value of a status, so the values must run from 0 and stay below the
    // length of `store::statuses`; a larger one would write past the end.
    std::array<std::size_t, std::size(store::statuses)> counts{};
    for (const auto& goal : goals)
        ++counts[static_cast<std::size_t>(goal.status)];
    // Statuses without goals are left out: two completed goals and one pending add two parts, not
    // six.
    for (auto status : store::statuses)
        if (auto n = counts[static_cast<std::size_t>(status)])
            parts.push_back({Span::text(fmt::format("{} {}", n, store::text(status)), dim())});
    auto spans = view::joined(std::move(parts));
    std::vector<view::Row> all;
    for (const auto& one : goals)
        for (auto& row : goal(one))
            all.push_back(std::move(row));
    auto below = view::rows(all);
    spans.insert(spans.end(), below.begin(), below.end());
    return spans;
}

core::extension::command::CommandInfo Checklist::info() const {
    return {"goals", "Show the goals of the conversation with their statuses"};
}

std::unique_ptr<core::extension::command::CommandTask> Checklist::execute(
    const nlohmann::json&, const core::session::Session& session) {
    // The closure owns the store, so it needs nothing from `session` when it runs.
    return extension_common::command::once("Goals", [goals = replay::store(session)] {
        return core::extension::command::CommandOutput{{}, render(goals)};
    });
}

}  // namespace goals::commands::checklist
