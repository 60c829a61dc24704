/*
 * Lists the catalogue's skills for the user, with those loaded in the session on top. `execute`
 * derives the loaded set from the session's events and hands it, with the shared catalogue, to a
 * task that calls `render`; `render` builds the header and lets `row` lay out each skill.
 */
#include "extensions/skill/src/commands/list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "extensions/common/command.hpp"
#include "extensions/common/view.hpp"

namespace skill::commands::list {

namespace {

namespace view = extension_common::view;
using catalog::SkillInfo;

// The two flags are easily swapped at a call: bold comes first, then dim.
core::Style style(bool bold, bool dim, std::optional<core::Color> color = std::nullopt) {
    core::Style style;
    style.bold = bold;
    style.dim = dim;
    style.color = color;
    return style;
}

}  // namespace

core::extension::command::CommandInfo List::info() const {
    return {"skills", "List the available skills and the loaded ones"};
}

std::unique_ptr<core::extension::command::CommandTask> List::execute(
    const nlohmann::json&, const core::session::Session& session) {
    auto loaded = loaded::Loaded::of(session.events);
    // The task owns its share of the catalogue and its own loaded set, so it depends on neither
    // this command nor the session reference once `execute` has returned.
    return extension_common::command::once(
        "Skills", [catalog = catalog_, loaded = std::move(loaded)] {
            return core::extension::command::CommandOutput{{}, render(catalog->skills(), loaded)};
        });
}

core::Spans render(const std::vector<SkillInfo>& skills, const loaded::Loaded& loaded) {
    if (skills.empty()) return {core::Span::text("No skills are available.", style(false, true))};
    // Pointers into `skills`, which must stay unchanged while they are used.
    std::vector<const SkillInfo*> first;
    for (const auto& entry : loaded.entries()) {
        auto found = std::find_if(skills.begin(), skills.end(),
                                  [&](const SkillInfo& skill) { return skill.name == entry.name; });
        // A loaded skill that the catalogue does not hold gets no row and is not counted.
        if (found != skills.end()) first.push_back(&*found);
    }
    core::Spans spans = {core::Span::text("Skills", style(true, false))};
    // The available count includes the loaded skills: with five in the catalogue and two of them
    // loaded, the header says 2 loaded and 5 available.
    auto counts = view::joined({
        {core::Span::text(fmt::format("{} loaded", first.size()), style(false, true))},
        {core::Span::text(fmt::format("{} available", skills.size()), style(false, true))},
    });
    spans.push_back(core::Span::text(" · ", style(false, true)));
    spans.insert(spans.end(), counts.begin(), counts.end());

    std::vector<view::Row> rows;
    for (const auto* skill : first)
        rows.push_back(row(core::Span::text("●", style(false, false, core::Color::Green)),
                           core::Span::text(skill->name, style(true, false, core::Color::Magenta)),
                           skill->description));
    for (const auto& skill : skills) {
        if (loaded.contains(skill.name)) continue;
        // The blank marker takes the place of the dot, so that names line up with those of the
        // loaded rows.
        rows.push_back(row(core::Span::text(" "), core::Span::text(skill.name, style(true, true)),
                           skill.description));
    }
    auto below = view::rows(rows);
    spans.insert(spans.end(), below.begin(), below.end());
    return spans;
}

core::Spans row(core::Span marker, core::Span name, std::string_view description) {
    // The description is reduced to a single line because it may contain line breaks, which would
    // split the row.
    return {std::move(marker), core::Span::text(" "), std::move(name),
            core::Span::text(" " + view::single_line(description), style(false, true))};
}

}  // namespace skill::commands::list
