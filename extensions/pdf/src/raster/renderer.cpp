#include "extensions/pdf/src/raster/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "extensions/common/view.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/draw.hpp"
#include "extensions/pdf/src/mupdf/watch.hpp"
#include "extensions/pdf/src/raster/canvas.hpp"
#include "extensions/pdf/src/raster/ticks.hpp"

namespace pdf::raster {

namespace {

constexpr double most_dpi = 600;
constexpr int attempts = 4;

std::uint32_t clamped(double value, std::uint16_t most) {
    return static_cast<std::uint32_t>(std::clamp(value, 1.0, static_cast<double>(most)));
}

std::uint32_t position(double value) {
    return static_cast<std::uint32_t>(std::clamp(
        std::round(value), 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

double scale(double rw, double rh, const Limits& limits) {
    return std::min({limits.max_size / std::max(rw, rh), std::sqrt(limits.max_pixels / (rw * rh)),
                     most_dpi / 72});
}

std::pair<std::uint32_t, std::uint32_t> pixel_size(double rw, double rh, double s,
                                                   const Limits& limits) {
    std::uint32_t width = clamped(std::round(rw * s), limits.max_size);
    std::uint32_t height = clamped(std::round(rh * s), limits.max_size);
    if (std::uint64_t{width} * height > limits.max_pixels) {
        width = clamped(std::floor(rw * s), limits.max_size);
        height = clamped(std::floor(rh * s), limits.max_size);
    }
    return {width, height};
}

void draw_grid(std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
               const Region& region) {
    Canvas canvas{rgb, width, height};
    std::uint32_t t = std::max<std::uint32_t>(1, std::max(width, height) / 500);
    auto xs = Ticks::along(region.x, region.width);
    auto ys = Ticks::along(region.y, region.height);
    auto place = [](double v, double origin, double extent, std::uint32_t size) {
        return position((v - origin) / extent * size);
    };
    auto start = [t](std::uint32_t at) { return at >= t / 2 ? at - t / 2 : 0; };
    for (double v : xs.values) {
        auto c0 = start(place(v, region.x, region.width, width));
        canvas.blend_columns(
            c0, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c0} + t, width)));
    }
    for (double v : ys.values) {
        auto r0 = start(place(v, region.y, region.height, height));
        canvas.blend_rows(
            r0, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r0} + t, height)));
    }
    for (double v : xs.values) {
        auto at = place(v, region.x, region.width, width);
        canvas.label(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                         std::uint64_t{at} + t, std::numeric_limits<std::uint32_t>::max())),
                     t, t, xs.label(v));
    }
    for (double v : ys.values) {
        auto at = place(v, region.y, region.height, height);
        canvas.label(t,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(
                         std::uint64_t{at} + t, std::numeric_limits<std::uint32_t>::max())),
                     t, ys.label(v));
    }
}

Renderer::Renderer(const document::Document& document, const limit::Deadline& deadline)
    : document_(document), watch_(std::make_unique<mupdf::Watch>(deadline)) {}

Renderer::~Renderer() = default;

std::expected<Image, std::string> Renderer::render(std::size_t index, const Region& region,
                                                   const Limits& limits, bool grid) const {
    const auto& pdf = document_.pdf();
    auto found = mupdf::page_box(pdf, index);
    if (!found) return std::unexpected("the PDF reader failed on the file, which may be damaged");
    auto box = *found;
    double W = box.width;
    double H = box.height;
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    double rw = std::max(std::min(region.width, 1 - region.x) * W, epsilon);
    double rh = std::max(std::min(region.height, 1 - region.y) * H, epsilon);
    double s = scale(rw, rh, limits);
    std::size_t last_size = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto [width, height] = pixel_size(rw, rh, s, limits);
        mupdf::Transform transform{
            s, 0, 0, s, -s * (box.x0 + region.x * W), -s * (box.y0 + region.y * H)};
        auto rgb = mupdf::draw_page(pdf, index, transform, width, height, *watch_);
        if (grid) draw_grid(rgb, width, height, region);
        auto png = mupdf::encode_png(pdf, rgb, width, height);
        if (!png)
            return std::unexpected(fmt::format("failed to encode the image: {}", png.error()));
        if (png->size() <= limits.max_bytes) {
            return Image{std::move(*png),
                         s * 72,
                         static_cast<std::uint16_t>(width),
                         static_cast<std::uint16_t>(height),
                         attempt != 0,
                         W,
                         H};
        }
        last_size = png->size();
        s *=
            0.9 * std::sqrt(static_cast<double>(limits.max_bytes) / static_cast<double>(last_size));
    }
    return std::unexpected(fmt::format(
        "the image is still {} after rendering it with fewer pixels {} times; render a smaller "
        "region or set a smaller `maxPixels`",
        extension_common::view::size(last_size), attempts));
}

}  // namespace pdf::raster
