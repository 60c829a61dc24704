#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/span.hpp"
#include "tui/src/app/entry.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/view/view.hpp"

// Tool calls and views in the transcript.
namespace tui::ui::transcript::tool {

// The first row in the marker column (the tool's icon there), the rest in the content column.
std::vector<std::string> rows(const bar::Bar& bar, const core::Spans& view,
                              const view::Context& context);
// A finished call, with its failure below it.
std::vector<std::string> render(const bar::Bar& bar, const app::entry::ToolCall& call);
// A running call: at most its first row and its last 11.
std::vector<std::string> running(const bar::Bar& bar, const core::Spans& view,
                                 std::string_view spinner);
// A call still open when its reply ended, dimmed.
std::vector<std::string> unfinished(const bar::Bar& bar, const core::Spans& view);
// A view entry: every row in the content column.
std::vector<std::string> view(const bar::Bar& bar, const core::Spans& view);

// The dim rule with the text near its left end, from the marker column.
std::string divider(const bar::Bar& bar, std::string_view text);

}  // namespace tui::ui::transcript::tool
