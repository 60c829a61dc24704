#include "tui/src/ui/welcome.hpp"

#include <chrono>

#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/block.hpp"
#include "tui/src/ui/view/fit.hpp"
#include "tui/src/ui/view/view.hpp"

namespace tui::ui::welcome {

std::vector<std::string> render(const std::vector<core::Spans>& lines, std::size_t width) {
    bar::Bar bar{width, 0, std::nullopt};
    view::Context context{"⠋", view::sgr, std::chrono::system_clock::now()};
    std::vector<std::string> rows;
    for (const auto& line : lines)
        rows.push_back(block::row(
            bar, std::nullopt, view::fit::fit(view::row(line, context), bar.text_width()).text()));
    return rows;
}

}  // namespace tui::ui::welcome
