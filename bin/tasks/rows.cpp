/*
 * Turns snapshots into styled spans for display, without touching the registry or its lock.
 * `tasks` builds one tree node per snapshot through `task`, which puts the marker, number, name,
 * model, description and meta spans on one line. The `live` flag is handed down unchanged and
 * decides between spinners with running times and fixed marks with frozen ones. `step` does the
 * same for a single tool call.
 */
#include "bin/tasks/rows.hpp"

#include <chrono>

#include <fmt/format.h>

#include "extensions/common/view/tree.hpp"

namespace korvel::tasks::rows {

namespace {

using core::Color;
using core::Span;
using core::Style;
using registry::Status;
namespace view = extension_common::view;

Style colored(Color color) {
    return Style{.color = color};
}

const Style dim{.dim = true};
const Style bold{.bold = true};

// The limit of 60 applies to the single-line form, so the two calls cannot be swapped freely.
std::string line_of_60(std::string_view text) {
    return view::shorten(view::single_line(text), 60);
}

}  // namespace

Span marker(Status status, bool live) {
    switch (status) {
        case Status::Running:
            return live ? Span(Span::Spinner{colored(Color::Blue)})
                        : Span::text("●", colored(Color::Blue));
        case Status::Stopping:
            return live ? Span(Span::Spinner{colored(Color::Yellow)})
                        : Span::text("●", colored(Color::Yellow));
        case Status::Completed:
            return Span::text("✓", colored(Color::Green));
        case Status::Failed:
            return Span::text("✗", colored(Color::Red));
        case Status::Stopped:
            return Span::text("■", colored(Color::Gray));
    }
    // Only a value outside the enumeration reaches this; it is drawn like a running task that is
    // not live.
    return Span::text("●", colored(Color::Blue));
}

Span description(const registry::Snapshot& snapshot) {
    switch (snapshot.status) {
        case Status::Running:
        case Status::Stopping:
            // There is no activity before the first tool call of a turn, so a continued task shows
            // "starting" again, its steps having been cleared.
            return Span::text(snapshot.activity ? line_of_60(*snapshot.activity) : "starting", dim);
        case Status::Completed:
        case Status::Failed: {
            // The outcome is optional in the type, so it is tested before it is dereferenced.
            if (!snapshot.outcome) return Span::text("", dim);
            const auto& outcome = *snapshot.outcome;
            if (outcome) return Span::text(line_of_60(*outcome), dim);
            return Span::text(line_of_60(outcome.error()),
                              snapshot.status == Status::Failed ? colored(Color::Red) : dim);
        }
        case Status::Stopped:
            // A stopped task shows this word even if its snapshot carries an answer or an error.
            return Span::text("stopped", dim);
    }
    return Span::text("", dim);
}

core::Spans meta(const registry::Snapshot& snapshot, bool live) {
    // There are three cases: a finished task ends at its stored time, a running one in a fixed
    // view is frozen at the present moment, and a running one in a live view has no end, so its
    // time can go on.
    std::optional<core::Time> until = snapshot.finished_at;
    if (!until && !live) until = std::chrono::system_clock::now();
    std::vector<core::Spans> groups{
        {Span(Span::Elapsed{dim, snapshot.started_at, until})},
        {Span::text(view::count(snapshot.tool_calls, "tool call", "tool calls"), dim)},
    };
    if (snapshot.turns > 1)
        groups.push_back({Span::text(fmt::format("turn {}", snapshot.turns), dim)});
    return view::joined(std::move(groups));
}

core::Spans step(const registry::Step& step, bool live) {
    // Gives the mark together with the style of the step's text: a running step stays in plain
    // style, and those that ended are dimmed.
    auto mark = [&]() -> std::pair<Span, Style> {
        switch (step.state) {
            case registry::StepState::Running:
                return {live ? Span(Span::Spinner{colored(Color::Blue)})
                             : Span::text("●", colored(Color::Blue)),
                        Style{}};
            case registry::StepState::Succeeded:
                return {Span::text("✓", colored(Color::Green)), dim};
            case registry::StepState::Failed:
                return {Span::text("✗", colored(Color::Red)), dim};
            case registry::StepState::Unfinished:
                return {Span::text("·", dim), dim};
        }
        return {Span::text("·", dim), dim};
    }();
    return {std::move(mark.first), Span::text(" "), Span::text(step.text, mark.second)};
}

core::Spans task(const registry::Snapshot& snapshot, bool live) {
    // Task 3 named "docs", running and not live, reads "● #3 docs", then its model, "starting" or
    // its activity, " · " and the meta spans. Without a name, its separating space is left out
    // too.
    core::Spans spans{marker(snapshot.status, live), Span::text(" "),
                      Span::text(fmt::format("#{}", snapshot.number), bold)};
    if (snapshot.name) {
        spans.push_back(Span::text(" "));
        spans.push_back(Span::text(*snapshot.name, colored(Color::Magenta)));
    }
    spans.push_back(Span::text(" "));
    spans.push_back(Span::text(view::single_line(snapshot.model), colored(Color::Cyan)));
    spans.push_back(Span::text(" "));
    spans.push_back(description(snapshot));
    spans.push_back(Span::text(" · ", dim));
    for (auto& span : meta(snapshot, live))
        spans.push_back(std::move(span));
    return spans;
}

std::vector<view::Row> tasks(const std::vector<registry::Snapshot>& snapshots, bool live) {
    std::vector<view::tree::Node> nodes;
    for (const auto& snapshot : snapshots)
        nodes.push_back({task(snapshot, live), {}});
    return view::tree::rows(nodes);
}

}  // namespace korvel::tasks::rows
