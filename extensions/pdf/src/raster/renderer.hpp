#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "extensions/pdf/src/limit.hpp"
#include "extensions/pdf/src/raster/region.hpp"

namespace pdf::document {
class Document;
}
namespace pdf::mupdf {
class Watch;
}

// Regions of pages as PNG images within caps on their edge, pixels and bytes.
namespace pdf::raster {

struct Limits {
    std::uint64_t max_bytes = 0;
    std::uint32_t max_pixels = 0;
    std::uint16_t max_size = 0;  // at least 1
};

struct Image {
    std::vector<std::uint8_t> png;
    double dpi = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool reduced = false;  // drawn again with fewer pixels to fit `max_bytes`
    // The page's size in points, as it is drawn.
    double page_width = 0;
    double page_height = 0;
};

// The pages of one call's document. MuPDF keeps decoded fonts and images in the document's
// context, so later pages reuse them. Drawing stops at the deadline.
class Renderer {
  public:
    Renderer(const document::Document& document, const limit::Deadline& deadline);
    ~Renderer();

    // The region (already validated) of a page (0-based); a grid of labelled lines on request.
    // Fails with the text to report; throws `limit::Expired` past the deadline.
    std::expected<Image, std::string> render(std::size_t index, const Region& region,
                                             const Limits& limits, bool grid) const;

  private:
    const document::Document& document_;
    std::unique_ptr<mupdf::Watch> watch_;
};

// The scale in pixels per point for a region of rw × rh points.
double scale(double rw, double rh, const Limits& limits);
// The pixel size of rw × rh points at scale s, within the limits.
std::pair<std::uint32_t, std::uint32_t> pixel_size(double rw, double rh, double s,
                                                   const Limits& limits);
// Draws the grid of the region over pixels of a width × height image.
void draw_grid(std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
               const Region& region);

}  // namespace pdf::raster
