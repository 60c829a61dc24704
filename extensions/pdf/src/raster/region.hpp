#pragma once

#include <expected>
#include <string>

// A rectangle of a page as fractions of its width and height from its top-left corner: the
// place that `pdf_render` draws, `pdf_search` reports and `pdf_read` marks.
namespace pdf::raster {

struct Region {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    friend bool operator==(const Region&, const Region&) = default;
};

// The region when it lies within the page (a thousandth of slack for rounded fractions) and is
// not empty, else the text to report.
std::expected<Region, std::string> validate(const Region& region);

// The shortest fixed form that reads back as the same double; "NaN", "inf" and "-inf" for the
// values that are no numbers.
std::string number(double value);

}  // namespace pdf::raster
