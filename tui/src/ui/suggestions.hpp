#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tui/src/app/completion.hpp"

// The completion list under the prompt box: at most five rows, the selection kept in view.
namespace tui::ui::suggestions {

std::vector<std::string> render(const app::completion::Suggestions& suggestions, std::size_t width,
                                std::size_t budget);

}  // namespace tui::ui::suggestions
