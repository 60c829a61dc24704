#pragma once

#include <cstddef>
#include <string>

#include "core/span.hpp"
#include "tui/src/event/key.hpp"

namespace tui::app::window {

// The modal, scrollable pane that shows a command's output.
struct Window {
    core::Spans view;
    std::size_t total = 0;   // rendered rows, as the renderer last reported
    std::size_t height = 0;  // visible rows, likewise
    std::size_t offset = 0;  // first visible row; clamped wherever it is used

    // Stores the renderer's figures and returns the offset to draw.
    std::size_t offset_for(std::size_t total, std::size_t height);
    // Scrolls; true when the key closes the window.
    bool handle(const event::Key& key);
};

// One line of red text, for reporting a failure in the window.
core::Spans failure(std::string message);

}  // namespace tui::app::window
