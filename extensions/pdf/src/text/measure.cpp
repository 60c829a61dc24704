#include <cmath>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::text {

namespace {

// To the nearest thousandth, halves away from zero; never -0.
double thousandths(double v) {
    return std::round(v * 1000) / 1000 + 0.0;
}

}  // namespace

Region PageText::fractions(const PageRect& rect) const {
    auto fraction = [](double v, double side) {
        v /= side;
        if (!(v > 0)) return 0.0;  // negative, zero or NaN
        return v > 1 ? 1.0 : thousandths(v);
    };
    double x0 = fraction(rect.x0, width);
    double y0 = fraction(rect.y0, height);
    double x1 = fraction(rect.x1, width);
    double y1 = fraction(rect.y1, height);
    return {thousandths(x0), thousandths(y0), thousandths(x1 - x0), thousandths(y1 - y0)};
}

bool PageText::is_unreadable() const {
    std::size_t total = 0;
    std::size_t unknown = 0;
    for (const Line& line : lines) {
        for (const Word& word : line.words) {
            extension_common::chars::each(word.text, [&](char32_t c) {
                ++total;
                if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD) ++unknown;
            });
        }
    }
    return total > 0 && 10 * unknown >= 3 * total;
}

}  // namespace pdf::text
