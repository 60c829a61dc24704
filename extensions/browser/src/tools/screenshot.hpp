#pragma once

#include <expected>
#include <string>

#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/call.hpp"

// Images of a page for the model.
namespace browser::tools::screenshot {

// A caption "Tab {} · viewport · {}×{} px" and a PNG of the page's viewport.
std::expected<Contents, std::string> viewport(page::Page& page);

}  // namespace browser::tools::screenshot
