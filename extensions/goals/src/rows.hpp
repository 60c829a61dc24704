#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/span.hpp"
#include "extensions/common/view.hpp"
#include "extensions/goals/src/store.hpp"

// Goals as styled spans: marks, titles, status changes, goal rows, the progress gauge and the
// checklist that the goal tools show under their calls.
namespace goals::rows {

using extension_common::view::Row;

// "☐", "◐", "◑", "!", "☑" or "⊘" in the status's colour; bold when working or blocked.
core::Span mark(store::Status status);
// Bold when working, dim when completed, dim and struck through when cancelled.
core::Span title(store::Status status, std::string_view text);
// The mark and " {status}" in the status's colour.
core::Spans named(store::Status status);
// "{previous} → {status}" when the status changed, else the status alone.
core::Spans transition(std::optional<store::Status> previous, store::Status status);
// "☐ #3 Title", and a blocked goal's last note behind " · ".
Row goal(const store::Goal& goal);
// A gauge of the completed share and " {completed}/{total}"; nothing without open goals.
core::Spans progress(const store::Store& store);
// A row for each of the first 16 goals and a count of the rest, or "No goals yet.".
std::vector<Row> checklist(const store::Store& store);

}  // namespace goals::rows
