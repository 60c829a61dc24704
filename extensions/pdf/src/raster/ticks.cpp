#include "extensions/pdf/src/raster/ticks.hpp"

#include <fmt/format.h>

namespace pdf::raster {

std::string Ticks::label(double value) const {
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0')
        text.pop_back();
    while (text.back() == '.')
        text.pop_back();
    return text;
}

}  // namespace pdf::raster
