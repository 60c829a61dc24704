#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pdf::raster {

// The grid positions along one axis of a rendered page.
struct Ticks {
    std::vector<double> values;  // fractions of the page, ascending
    std::size_t decimals = 0;    // with which a label is first written

    // The value with `decimals` places, without trailing zeros after the point, nor the
    // point itself when nothing follows it.
    std::string label(double value) const;
};

}  // namespace pdf::raster
