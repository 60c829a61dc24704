#include "extensions/pdf/src/raster/region.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace pdf::raster {

std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, end);
}

std::expected<Region, std::string> validate(const Region& region) {
    auto [x, y, width, height] = region;
    bool finite =
        std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (finite && x + width <= 1.001 && y + height <= 1.001 && x >= 0 && y >= 0 && width > 0 &&
        height > 0)
        return region;
    return std::unexpected(fmt::format(
        "invalid region {{x: {}, y: {}, width: {}, height: {}}}; give fractions of the page from "
        "its top-left corner, with `x + width` and `y + height` at most 1",
        number(x), number(y), number(width), number(height)));
}

}  // namespace pdf::raster
