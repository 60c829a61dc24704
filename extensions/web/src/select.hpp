#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "extensions/web/src/html/tree.hpp"

// The part of an HTML page that a `selector` names: the elements that it matches as CSS, or
// else the section under the first heading whose text contains it.
namespace web::select {

core::Result<std::string> select(std::string_view html, std::string_view selector);

// The text of all text below the element, its white space runs made single blanks and trimmed.
std::string heading_text(const GumboNode& element);

// 1 for h1 up to 6 for h6; none for other elements.
std::optional<int> level(const GumboNode& element);

// The non-empty texts of the page's headings in document order.
std::vector<std::string> headings(const html::Tree& tree);

}  // namespace web::select
