#pragma once

#include <string>

#include "extensions/web/src/html/tree.hpp"

namespace web::html {

// The node written as HTML, as the HTML standard's fragment serialisation writes an element
// with itself included: attributes in double quotes, no end tag for void elements, the text of
// script and style unescaped.
void outer_html(const GumboNode& node, std::string& out);
std::string outer_html(const GumboNode& node);

// The text with "&", "<" and ">" written as character references.
void escape_text(std::string_view text, std::string& out);

}  // namespace web::html
