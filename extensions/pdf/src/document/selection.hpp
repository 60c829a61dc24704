#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace pdf::document {

// A `pages` parameter: a page number, or a text of numbers, ranges and labels. A number reads
// as its decimal text.
using Selection = std::variant<std::uint64_t, std::string>;

}  // namespace pdf::document
