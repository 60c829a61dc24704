#pragma once

#include <string>
#include <string_view>

namespace pdf::text {

// Glyph text as the page text keeps it: control characters removed, ligatures spelt out, the
// soft hyphen and the symbol-font bullet made plain. Search patterns go through it too.
std::string normalize(std::string_view text);

}  // namespace pdf::text
