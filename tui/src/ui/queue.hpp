#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The prompts waiting for the running reply, above the prompt box.
namespace tui::ui::queue {

// At most three rows; "+{n} more" in the last one when they do not all fit.
std::vector<std::string> render(const std::vector<std::string>& prompts, std::size_t width,
                                std::size_t budget);

}  // namespace tui::ui::queue
