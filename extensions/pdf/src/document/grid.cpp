#include "extensions/pdf/src/document/grid.hpp"

#include <cmath>
#include <limits>

namespace pdf::document {

std::vector<std::pair<std::uint32_t, std::string>> place_ticks(std::span<const double> values,
                                                               double start, double extent,
                                                               std::uint32_t pixels,
                                                               const raster::Ticks& labeller) {
    std::vector<std::pair<std::uint32_t, std::string>> placed;
    placed.reserve(values.size());
    for (double value : values) {
        double offset = std::round(pixels * (value - start) / extent);
        std::uint32_t at = 0;
        if (offset >= double(std::numeric_limits<std::uint32_t>::max())) {
            at = std::numeric_limits<std::uint32_t>::max();
        } else if (offset > 0) {
            at = static_cast<std::uint32_t>(offset);
        }
        placed.emplace_back(at, labeller.label(value));
    }
    return placed;
}

}  // namespace pdf::document
