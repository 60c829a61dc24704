#pragma once

#include <string>
#include <string_view>

#include "extensions/pdf/src/text/collector.hpp"
#include "extensions/pdf/src/text/page_text.hpp"

// Page text for the tests: pages drawn by real PDFs, and lines laid out by hand.
namespace pdf::testing {

// The page that `mutool create` makes of a content stream on a page of width × height, with
// Helvetica as /F1 and the extra header lines ("%%Image Im1 …"), read by a TextReader.
text::PageText drawn(std::string_view content, double width = 400, double height = 400,
                     std::string_view header = "");

// The shapes that the collector records of such a page.
std::vector<text::Shape> shapes(std::string_view content, double width = 400, double height = 400,
                                std::string_view header = "");

// A PDF file made by `mutool create` from the page descriptions, one per page.
std::string created(const std::vector<std::string>& pages);

// A header line that makes /Im1 a 2 × 2 grey image.
std::string image_header();

// A line laid out by hand: words separated by a space stand 0.3 sizes apart, words separated by
// a tab 2 sizes apart; every character is half a size wide, every box from 0.8 sizes above to
// 0.2 below the baseline y.
text::Line line(std::string_view words, double x, double y, double size = 10);

}  // namespace pdf::testing
