#pragma once

#include <string_view>
#include <vector>

#include "extensions/common/view.hpp"

namespace pdf::text {

// Lines of text as rows of a tool's view: each non-empty line one plain span, an empty line an
// empty row;
// no rows for an empty text.
std::vector<extension_common::view::Row> text_rows(std::string_view text);

}  // namespace pdf::text
