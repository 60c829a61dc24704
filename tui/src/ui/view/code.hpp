#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/span.hpp"

// A shallow single-line highlighter for the code spans of views: strings, numbers, keywords and
// line comments of a few language families.
namespace tui::ui::view::code {

// The line as styled pieces whose texts make up the line; neighbours never share a style. An
// unknown language gives the whole line in `base` (even when empty); a known one gives nothing
// for an empty line.
std::vector<std::pair<std::string, core::Style>> highlight(std::string_view language,
                                                           std::string_view line,
                                                           const core::Style& base);

}  // namespace tui::ui::view::code
