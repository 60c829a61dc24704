#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tui/src/ui/styled.hpp"
#include "tui/src/ui/view/view.hpp"
#include "tui/src/widget.hpp"

namespace tui::app {
class App;
}

// The command bar inside the prompt box and the status bar above it.
namespace tui::ui::widgets {

// The left group fitted beside the right group, which ends at the width.
styled::Styled render(app::App& app, widget::Placement left, widget::Placement right,
                      std::size_t width, std::optional<std::string_view> background);
// The widgets' rows separated by a gray " · ".
view::Row joined(const std::vector<view::Row>& rows);
// " " and the status widgets; none when they show nothing.
std::optional<std::string> status_bar(app::App& app, std::size_t width);
styled::Styled command_bar(app::App& app, std::size_t width);
// The colour of the first span of the command bar's left widgets.
std::optional<int> accent(app::App& app);

}  // namespace tui::ui::widgets
