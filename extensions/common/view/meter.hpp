#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/span.hpp"
#include "extensions/common/view.hpp"

// A fraction as a bar or a gauge of character cells, a series of numbers as a sparkline. A
// fraction is clamped to 0..1, and one that is not a number counts as 0.
namespace extension_common::view::meter {

// In eighths of a cell: the filled part in the colour, the rest as dim "░".
Row bar(double fraction, std::size_t width, core::Color color);

// In whole cells of "▰" and dim "▱": any progress shows, and only a whole fraction fills it.
Row gauge(double fraction, std::size_t width, core::Color color);

// One of eight levels "▁" to "█" per value, relative to the largest finite value.
std::string sparkline(const std::vector<double>& values);

}  // namespace extension_common::view::meter
