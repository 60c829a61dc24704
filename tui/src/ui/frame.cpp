#include "tui/src/ui/frame.hpp"

#include "tui/src/app/app.hpp"
#include "tui/src/ui/prompt.hpp"
#include "tui/src/ui/queue.hpp"
#include "tui/src/ui/suggestions.hpp"
#include "tui/src/ui/widgets.hpp"
#include "tui/src/ui/window.hpp"

namespace tui::ui::frame {

Frame render(app::App& app, std::size_t width, std::size_t height, prompt::Scroll& scroll) {
    if (auto& window = app.window()) return window::render(*window, width, height);
    if (height < 3) return prompt::render(app, width, height, scroll);
    auto budget = height > 8 ? height - 8 : 0;
    std::vector<std::string> list;
    if (auto offered = app.suggestions()) {
        list = suggestions::render(*offered, width, budget);
    } else {
        auto status = height >= 9 ? widgets::status_bar(app, width) : std::nullopt;
        auto queue_budget = status && budget > 0 ? budget - 1 : budget;
        list = queue::render(app.state().queued, width, queue_budget);
        if (status) list.push_back(std::move(*status));
    }
    Frame frame;
    frame.rows.emplace_back();
    if (!list.empty()) {
        std::move(list.begin(), list.end(), std::back_inserter(frame.rows));
        frame.rows.emplace_back();
    }
    auto above = frame.rows.size();
    auto left = height > above + 1 ? height - above - 1 : 0;
    auto box = prompt::render(app, width, left, scroll);
    std::move(box.rows.begin(), box.rows.end(), std::back_inserter(frame.rows));
    frame.rows.emplace_back();
    frame.cursor_row = static_cast<std::uint16_t>(above + box.cursor_row);
    frame.cursor_column = box.cursor_column;
    return frame;
}

}  // namespace tui::ui::frame
