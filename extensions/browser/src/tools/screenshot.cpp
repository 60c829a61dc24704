#include "extensions/browser/src/tools/screenshot.hpp"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace browser::tools::screenshot {

namespace {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// The size in the PNG's header: the signature, then the IHDR chunk with width and height.
std::expected<Size, std::string> png_size(std::span<const std::uint8_t> png) {
    if (png.size() < 24) return std::unexpected(std::string("the screenshot is not a PNG image"));
    return Size{big_endian(png.subspan(16, 4)), big_endian(png.subspan(20, 4))};
}

}  // namespace

std::expected<Contents, std::string> viewport(page::Page& page) {
    auto reply = page.call("Page.captureScreenshot", {{"format", "png"}});
    if (!reply) return std::unexpected(std::move(reply).error());
    auto data = reply->find("data");
    if (data == reply->end() || !data->is_string())
        return std::unexpected(std::string("the browser returned no screenshot"));
    auto png = core::base64::decode(data->get<std::string>());
    if (!png) return std::unexpected(std::move(png).error());
    auto size = png_size(*png);
    if (!size) return std::unexpected(std::move(size).error());
    Contents contents;
    contents.emplace_back(core::session::Content::Text{
        fmt::format("Tab {} · viewport · {}×{} px", page.number(), size->width, size->height)});
    contents.emplace_back(core::session::File{"image/png", std::move(*png)});
    return contents;
}

}  // namespace browser::tools::screenshot
