#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/markdown/renderer.hpp"
#include "tui/src/ui/bar.hpp"

// The model's answers in the transcript.
namespace tui::ui::transcript::response {

// Rendered bytes split at line feeds; a final line feed adds no empty line.
std::vector<std::string> lines(std::string_view bytes);
// The whole text pushed and finished; at least one line.
std::vector<std::string> markdown(markdown::Renderer& renderer, std::string_view text);
std::vector<std::string> render(const bar::Bar& bar, std::string_view text);
std::string row(const bar::Bar& bar, std::string_view line);
// For the bar's content width, without a base style, with soft line breaks.
std::unique_ptr<markdown::AnsiRenderer> renderer(const bar::Bar& bar);

}  // namespace tui::ui::transcript::response
