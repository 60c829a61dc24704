/*
 * Draws fractions and number series with block characters. `bar` and `gauge` clamp the fraction,
 * round it to an amount of filled cells and leave the assembly to `filled_then_empty`, which omits
 * a part that has no cells. `sparkline` works alone and returns a plain string without style.
 */
#include "extensions/common/view/meter.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "extensions/common/src/style.hpp"

namespace extension_common::view::meter {

namespace {

double clamped(double fraction) {
    // `std::clamp` would pass a NaN through, and converting that to an integer is undefined.
    if (std::isnan(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

Row filled_then_empty(std::string filled, std::size_t empty, std::string_view empty_cell,
                      core::Color color) {
    Row row;
    if (!filled.empty()) row.push_back(core::Span::text(std::move(filled), style::colored(color)));
    if (empty > 0) row.push_back(core::Span::text(repeated(empty_cell, empty), style::dim()));
    return row;
}

}  // namespace

Row bar(double fraction, std::size_t width, core::Color color) {
    static constexpr std::string_view partial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    // 0.33 of 10 cells is 26.4 eighths, rounded to 26: three full cells, a "▎" for the other two
    // eighths, and six empty cells.
    auto eighths =
        static_cast<std::size_t>(std::round(8.0 * static_cast<double>(width) * clamped(fraction)));
    std::size_t full = eighths / 8;
    std::size_t part = eighths % 8;
    std::string filled = repeated("█", full);
    filled += partial[part];
    std::size_t used = full + (part != 0 ? 1 : 0);
    return filled_then_empty(std::move(filled), width - used, "░", color);
}

Row gauge(double fraction, std::size_t width, core::Color color) {
    double f = clamped(fraction);
    auto filled = static_cast<std::size_t>(std::round(static_cast<double>(width) * f));
    if (f > 0 && filled == 0) filled = 1;
    // At width 10, 0.99 rounds to 10 cells and is cut to 9.
    if (f < 1) filled = std::min(filled, width == 0 ? 0 : width - 1);
    filled = std::min(filled, width);  // a gauge of no cells stays empty, even when full
    return filled_then_empty(repeated("▰", filled), width - filled, "▱", color);
}

std::string sparkline(const std::vector<double>& values) {
    static constexpr std::string_view levels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    double max = 0;
    for (double value : values) {
        if (std::isfinite(value)) max = std::max(max, value);
    }
    std::string out;
    for (double value : values) {
        std::size_t level = 0;
        // Zero, negative and non-finite values still take a cell, at the lowest level. For 1, 2
        // and 4 the levels are 2, 4 and 7.
        if (max > 0 && std::isfinite(value) && value > 0) {
            level = std::min<std::size_t>(7, static_cast<std::size_t>(std::round(value / max * 7)));
        }
        out += levels[level];
    }
    return out;
}

}  // namespace extension_common::view::meter
