#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/span.hpp"

// The lines shown above an empty transcript.
namespace tui::ui::welcome {

std::vector<std::string> render(const std::vector<core::Spans>& lines, std::size_t width);

}  // namespace tui::ui::welcome
