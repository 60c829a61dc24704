#pragma once

#include <vector>

#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::text {

// The lines with every word that is one spacing accent (a macron, acute, grave, circumflex,
// tilde, diaeresis, breve, caron, dot or ring) set over a letter of another word taken into
// that letter as its combining mark, composed where a precomposed character exists: TeX draws
// `\bar z` as a macron glyph above the z, which starts a line of its own. A line left without
// words is dropped.
std::vector<Line> place_accents(std::vector<Line> lines);

}  // namespace pdf::text
