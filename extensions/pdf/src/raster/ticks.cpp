#include "extensions/pdf/src/raster/ticks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pdf::raster {

Ticks Ticks::along(double origin, double extent) {
    double raw = extent / 5;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double factor : {10.0, 5.0, 2.0}) {
        if (factor * power <= raw) {
            step = factor * power;
            break;
        }
    }
    Ticks ticks;
    double margin = step * 1e-6;
    for (double i = std::floor(origin / step) + 1;; ++i) {
        double value = i * step;
        if (!(value < origin + extent - margin)) break;
        if (value < 1 && value > origin + margin) ticks.values.push_back(value);
    }
    ticks.decimals = static_cast<std::size_t>(std::max(0.0, std::ceil(-std::log10(step)))) + 1;
    return ticks;
}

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
