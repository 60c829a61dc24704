#include "extensions/pdf/src/raster/canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace pdf::raster {

namespace {

// Five rows from the top; 4 is the left column, 2 the middle one, 1 the right one.
using Glyph = std::array<std::uint8_t, 5>;
constexpr std::array<Glyph, 10> digits{{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};
constexpr Glyph point{0, 0, 0, 0, 2};
constexpr double line_share = 0.55;
constexpr Color white{255, 255, 255};

std::uint32_t add(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

std::uint8_t mixed(std::uint8_t old, std::uint8_t line) {
    double value = std::round((1 - line_share) * old + line_share * line);
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

void Canvas::blend(std::uint8_t* pixel) {
    pixel[0] = mixed(pixel[0], grid_color.red);
    pixel[1] = mixed(pixel[1], grid_color.green);
    pixel[2] = mixed(pixel[2], grid_color.blue);
}

void Canvas::blend_columns(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t column = from; column < std::min(to, width); ++column)
            blend(&pixels[(std::size_t{row} * width + column) * 3]);
}

void Canvas::blend_rows(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t row = from; row < std::min(to, height); ++row)
        for (std::uint32_t column = 0; column < width; ++column)
            blend(&pixels[(std::size_t{row} * width + column) * 3]);
}

void Canvas::fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                  Color color) {
    for (std::uint32_t row = y0; row < std::min(y1, height); ++row) {
        for (std::uint32_t column = x0; column < std::min(x1, width); ++column) {
            auto* pixel = &pixels[(std::size_t{row} * width + column) * 3];
            pixel[0] = color.red;
            pixel[1] = color.green;
            pixel[2] = color.blue;
        }
    }
}

void Canvas::label(std::uint32_t x, std::uint32_t y, std::uint32_t dot, std::string_view text) {
    std::vector<const Glyph*> glyphs;
    for (char c : text) {
        if (c >= '0' && c <= '9') glyphs.push_back(&digits[static_cast<std::size_t>(c - '0')]);
        if (c == '.') glyphs.push_back(&point);
    }
    std::uint64_t d = dot;
    fill(x, y, add(x, d + 4 * glyphs.size() * d), add(y, 7 * d), white);
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        std::uint32_t left = add(x, d + 4 * k * d);
        for (std::uint32_t row = 0; row < 5; ++row) {
            std::uint32_t top = add(y, d + row * d);
            for (std::uint32_t bit = 0; bit < 3; ++bit) {
                if (((*glyphs[k])[row] & (4u >> bit)) == 0) continue;
                std::uint32_t column = add(left, bit * d);
                fill(column, top, add(column, d), add(top, d), grid_color);
            }
        }
    }
}

}  // namespace pdf::raster
