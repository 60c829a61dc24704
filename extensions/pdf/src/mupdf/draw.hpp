#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "extensions/pdf/src/mupdf/watch.hpp"

namespace pdf::mupdf {

class Pdf;

// A page's box as MuPDF draws it: rotated, in points, y growing downwards.
struct Box {
    double x0 = 0;
    double y0 = 0;
    double width = 0;
    double height = 0;
};

// None when the page does not load or has an empty box.
std::optional<Box> page_box(const Pdf& pdf, std::size_t index);

// An affine transform [a b c d e f] from the page's drawing space to pixels.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The page drawn under `transform` onto white RGB pixels, 3 bytes a pixel, rows from the top.
// Content that MuPDF cannot interpret is drawn as far as it got; throws `limit::Expired` once
// the watch's deadline stopped the drawing.
std::vector<std::uint8_t> draw_page(const Pdf& pdf, std::size_t index, const Transform& transform,
                                    std::uint32_t width, std::uint32_t height, const Watch& watch);

// RGB pixels as a PNG without alpha, or MuPDF's error text.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const Pdf& pdf, const std::vector<std::uint8_t>& rgb, std::uint32_t width,
    std::uint32_t height);

}  // namespace pdf::mupdf
