#pragma once

#include <vector>

#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::text {

// The lines with every left-to-right line that runs across a column gap cut there: before a
// word with a gap of 1.5 or more when at least three words spanning 8 sizes lie on each side
// (up to the next such gap).
std::vector<Line> split_columns(std::vector<Line> lines);

}  // namespace pdf::text
