#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extensions/pdf/src/raster/ticks.hpp"

namespace pdf::document {

// Where the ticks of one axis fall on an image `pixels` wide along it, with their labels: the
// axis starts at `start` and spans `extent` page units.
std::vector<std::pair<std::uint32_t, std::string>> place_ticks(std::span<const double> values,
                                                               double start, double extent,
                                                               std::uint32_t pixels,
                                                               const raster::Ticks& labeller);

}  // namespace pdf::document
