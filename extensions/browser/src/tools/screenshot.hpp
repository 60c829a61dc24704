#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/files.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"

// browser_screenshot, and the images of a page that the other tools return: the viewport, the
// whole page, one element or a part of the viewport as a PNG, or the page printed as a PDF.
namespace browser::tools::screenshot {

// Fractions of the viewport from its top-left corner.
struct Region {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Parameters {
    std::optional<std::string> target;
    bool fullPage = false;
    std::optional<Region> region;
    bool grid = false;
    bool labels = false;
    std::uint32_t maxSize = 1568;
    std::optional<std::string> saveTo;
    std::optional<TabNumber> tab;
};

// The rectangle to capture, in CSS pixels of the document, and how far it may be enlarged.
struct Clip {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    double max_scale = 1;
    bool beyond_viewport = false;
};

std::expected<Clip, std::string> clip(page::Page& page, const Parameters& parameters);

// A PNG of the clip whose long edge is at most `max_size` pixels.
std::expected<std::vector<std::uint8_t>, std::string> capture(page::Page& page, const Clip& clip,
                                                              std::uint32_t max_size);

// The words for what was captured.
std::string what(const Parameters& parameters, double x, double y);

// A caption "Tab {} · viewport · {}×{} px" and a PNG of the page's viewport.
std::expected<Contents, std::string> viewport(page::Page& page);

// Prints the page as a PDF into the target.
std::expected<Contents, std::string> pdf(page::Page& page, const files::Target& target,
                                         std::vector<std::string>& notes);

Result run(const Browsers& browsers, const Parameters& parameters,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::vector<std::string>& notes);

extension_common::tool::Title title(const nlohmann::json& arguments);

class Screenshot : public core::extension::tool::Tool {
  public:
    explicit Screenshot(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::screenshot
