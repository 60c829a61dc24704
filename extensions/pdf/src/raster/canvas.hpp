#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Painting onto the RGB pixels of a rendered page: the grid's lines and its labels in a font of
// 3 × 5 dots.
namespace pdf::raster {

struct Color {
    std::uint8_t red, green, blue;
};

inline constexpr Color grid_color{220, 0, 120};

struct Canvas {
    std::span<std::uint8_t> pixels;  // 3 bytes a pixel, rows from the top
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Mixes the grid colour into columns [from, to) of every row, or rows [from, to) of every
    // column.
    void blend_columns(std::uint32_t from, std::uint32_t to);
    void blend_rows(std::uint32_t from, std::uint32_t to);

    // The digits and points of the text on a white box at (x, y), in dots of `dot` pixels;
    // other characters are skipped, and what falls outside is cut off.
    void label(std::uint32_t x, std::uint32_t y, std::uint32_t dot, std::string_view text);

  private:
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Color color);
    void blend(std::uint8_t* pixel);
};

}  // namespace pdf::raster
