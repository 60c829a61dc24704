#pragma once

#include <cstddef>
#include <string>

#include "extensions/web/src/html/tree.hpp"

// HTML turned into what a language model reads best. Both forms leave out the head, scripts,
// styles, templates and embedded objects (head, script, style, noscript, template, svg, canvas,
// iframe, object, embed) with all they hold.
namespace web::html {

// CommonMark: ATX headings, "-" and "1." lists nested by two blanks, fenced code blocks, code
// spans, emphasis, links and images, quotes and pipe tables; characters that would start
// Markdown syntax are escaped.
std::string markdown(const Tree& tree);

// The same blocks as plain text without markup, wrapped at `width` characters.
std::string text(const Tree& tree, std::size_t width);

}  // namespace web::html
