/*
 * Turns goals and statuses into styled spans. `look` is the one table of marks and colours, which
 * `mark` and `named` read; `transition`, `goal` and `checklist` are put together from these
 * smaller pieces. Everything is computed from the arguments, with no state kept.
 */
#include "extensions/goals/src/rows.hpp"

#include <fmt/format.h>

#include "extensions/common/view/meter.hpp"

namespace goals::rows {

namespace {

using core::Color;
using core::Span;
using store::Status;
namespace view = extension_common::view;

// Limits `checklist` only; the command's own listing shows every goal.
constexpr std::size_t shown_goals = 16;

struct Look {
    std::string_view mark;
    Color color;
    bool bold;
};

// The marks are string literals, so the view in `Look` stays valid after the return.
Look look(Status status) {
    switch (status) {
        case Status::Pending:
            return {"☐", Color::Gray, false};
        case Status::InProgress:
            return {"◐", Color::Blue, false};
        case Status::Working:
            return {"◑", Color::Cyan, true};
        case Status::Blocked:
            return {"!", Color::Yellow, true};
        case Status::Completed:
            return {"☑", Color::Green, false};
        case Status::Cancelled:
            return {"⊘", Color::Gray, false};
    }
    // Reached only by a value that is no enumerator. With no `default` in the switch, compilers
    // can warn when a new status is not handled.
    return {"☐", Color::Gray, false};
}

core::Style colored(Color color, bool bold = false) {
    core::Style style;
    style.color = color;
    style.bold = bold;
    return style;
}

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

}  // namespace

Span mark(Status status) {
    auto [text, color, bold] = look(status);
    return Span::text(std::string(text), colored(color, bold));
}

Span title(Status status, std::string_view text) {
    core::Style style;
    style.bold = status == Status::Working;
    style.dim = status == Status::Completed || status == Status::Cancelled;
    style.strikethrough = status == Status::Cancelled;
    return Span::text(std::string(text), style);
}

core::Spans named(Status status) {
    // Only the mark can be bold here: for a working goal the name beside it has the same colour in
    // normal weight.
    return {mark(status),
            Span::text(fmt::format(" {}", store::text(status)), colored(look(status).color))};
}

core::Spans transition(std::optional<Status> previous, Status status) {
    // No previous status, or an unchanged one, gives no arrow.
    if (!previous || *previous == status) return named(status);
    core::Spans spans = named(*previous);
    spans.push_back(Span::text(" → "));
    auto after = named(status);
    spans.insert(spans.end(), after.begin(), after.end());
    return spans;
}

Row goal(const store::Goal& goal) {
    Row row = {mark(goal.status), Span::text(" "), Span::text(fmt::format("#{} ", goal.id), dim()),
               title(goal.status, view::single_line(goal.title))};
    // The emptiness check guards `back()`; a blocked goal without notes gets the plain row. Only
    // the latest note is shown, shortened with a limit of 100 to keep the row brief.
    if (goal.status == Status::Blocked && !goal.notes.empty())
        row.push_back(Span::text(
            fmt::format(" · {}", view::shorten(view::single_line(goal.notes.back()), 100)), dim()));
    return row;
}

core::Spans progress(const store::Store& store) {
    auto [completed, total] = store.progress();
    // Keeps the division below from running on a total of zero. Three completed of four give a
    // gauge at 0.75 and " 3/4".
    if (total == 0) return {};
    auto spans = view::meter::gauge(static_cast<double>(completed) / static_cast<double>(total), 5,
                                    Color::Green);
    spans.push_back(Span::text(fmt::format(" {}/{}", completed, total)));
    return spans;
}

std::vector<Row> checklist(const store::Store& store) {
    const auto& goals = store.goals();
    if (goals.empty()) return {{Span::text("No goals yet.", dim())}};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < goals.size() && i < shown_goals; ++i)
        rows.push_back(goal(goals[i]));
    // Twenty goals give 16 rows and a last one counting 4 more; exactly 16 give no extra row. The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (goals.size() > shown_goals)
        rows.push_back({Span::text(
            fmt::format("… {}", view::count(goals.size() - shown_goals, "more goal", "more goals")),
            dim())});
    return rows;
}

}  // namespace goals::rows
