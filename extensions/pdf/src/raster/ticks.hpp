#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pdf::raster {

// The grid positions along one axis of a rendered page.
struct Ticks {
    std::vector<double> values;  // fractions of the page, ascending
    std::size_t decimals = 0;    // with which a label is first written

    // Round positions between `origin` and `origin + extent`, a step of 1, 2 or 5 times a
    // power of ten that is at most a fifth of the extent, off the extent's ends and the page's.
    static Ticks along(double origin, double extent);

    // The value with `decimals` places, without trailing zeros after the point, nor the
    // point itself when nothing follows it.
    std::string label(double value) const;
};

}  // namespace pdf::raster
