#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tui/src/app/window.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/frame.hpp"
#include "tui/src/ui/view/view.hpp"

// The modal window: a band with a title row and its key hint, at most 10 rows of the view at a
// time, and a scrollbar.
namespace tui::ui::window {

frame::Frame render(app::window::Window& window, std::size_t width, std::size_t height);

struct Content {
    std::vector<std::string> rows;
    bool scrolls = false;
};
// Reports the row count and page size back to the window.
Content content(const bar::Bar& bar, app::window::Window& window, std::size_t budget);

// A row broken by characters into rows of at most `width` columns; pieces keep their style.
std::vector<view::Row> wrap(const view::Row& row, std::size_t width);

}  // namespace tui::ui::window
