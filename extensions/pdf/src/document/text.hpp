#pragma once

#include <string>
#include <string_view>

// The text of PDF strings.
namespace pdf::document {

// A PDF text string decoded: UTF-16 with either byte-order mark, UTF-8 with its mark, or
// else PDFDocEncoding; trailing U+0000 characters are removed. Never fails: what cannot be
// decoded becomes U+FFFD.
std::string text(std::string_view bytes);

// The text's words (runs between Unicode white space) joined by single spaces.
std::string single_line(std::string_view text);

}  // namespace pdf::document
