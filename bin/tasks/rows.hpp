#pragma once

#include <vector>

#include "bin/tasks/registry.hpp"
#include "core/span.hpp"
#include "extensions/common/view.hpp"

// The spans that describe a task from its snapshot. Live views are redrawn while the task runs:
// they show spinners and running times; the others fixed marks and frozen times.
namespace korvel::tasks::rows {

core::Span marker(registry::Status status, bool live);
// What the task does now or how it ended.
core::Span description(const registry::Snapshot& snapshot);
// Elapsed time, tool calls and, from the second turn on, the turn.
core::Spans meta(const registry::Snapshot& snapshot, bool live);
core::Spans step(const registry::Step& step, bool live);
core::Spans task(const registry::Snapshot& snapshot, bool live);
// One tree row per task.
std::vector<extension_common::view::Row> tasks(const std::vector<registry::Snapshot>& snapshots,
                                               bool live);

}  // namespace korvel::tasks::rows
