#pragma once

#include <vector>

#include "tui/src/markdown/inline/inline.hpp"

namespace tui::markdown::inlines::emphasis {

// Matches delimiter runs as CommonMark does (flanking, the rule of three) and adds bold, italic
// or strikethrough to the styles of the tokens they enclose.
void resolve(std::vector<Token>& tokens);

}  // namespace tui::markdown::inlines::emphasis
