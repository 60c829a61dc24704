#include "extensions/browser/src/tools/screenshot.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/schemas.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::screenshot {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
namespace view = extension_common::view;
using namespace std::chrono_literals;

constexpr std::uint32_t smallest = 200;
constexpr std::uint32_t largest = 4096;
constexpr double tallest = 16384;

constexpr auto region_form = json::record<Region>(
    "struct Region", json::required("x", &Region::x, parameters::lenient(json::f64)),
    json::required("y", &Region::y, parameters::lenient(json::f64)),
    json::required("width", &Region::width, parameters::lenient(json::f64)),
    json::required("height", &Region::height, parameters::lenient(json::f64)));

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("target", &Parameters::target, json::text),
    json::defaulted("fullPage", &Parameters::fullPage, parameters::lenient(json::flag)),
    json::optional("region", &Parameters::region, region_form),
    json::defaulted("grid", &Parameters::grid, parameters::lenient(json::flag)),
    json::defaulted("labels", &Parameters::labels, parameters::lenient(json::flag)),
    json::defaulted("maxSize", &Parameters::maxSize, parameters::lenient(json::u32)),
    json::optional("saveTo", &Parameters::saveTo, json::text),
    json::defaulted("tab", &Parameters::tab, tab_kind));

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// The size in the PNG's header: the signature, then the IHDR chunk with width and height.
Size png_size(std::span<const std::uint8_t> png) {
    if (png.size() < 24) return {};
    return {big_endian(png.subspan(16, 4)), big_endian(png.subspan(20, 4))};
}

double number_or(const nlohmann::json& object, std::string_view key, double fallback) {
    if (!object.is_object()) return fallback;
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

std::int64_t whole(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

bool valid(const Region& r) {
    constexpr double edge = 1.000000001;
    return r.x >= 0 && r.x <= 1 && r.width > 0 && r.x + r.width <= edge && r.y + r.height <= edge &&
           r.height > 0 && r.y >= 0 && r.y <= 1;
}

bool ends_with_pdf(std::string_view path) {
    if (path.size() < 4) return false;
    auto tail = path.substr(path.size() - 4);
    return std::ranges::equal(tail, std::string_view(".pdf"), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

std::string data_of(const nlohmann::json& reply) {
    auto found = reply.find("data");
    return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string_view as_bytes(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The image with the overlay drawn when asked; the overlay is removed on every path.
std::expected<std::vector<std::uint8_t>, std::string> image(page::Page& page, const Parameters& p,
                                                            const Clip& clip,
                                                            std::optional<nlohmann::json>& drawn) {
    if (!p.grid && !p.labels) return capture(page, clip, p.maxSize);
    if (p.labels)
        if (auto refs = page.outline({{"interactive", true}}); !refs)
            return std::unexpected(std::move(refs).error());
    auto overlay =
        page.script("overlay", nlohmann::json::array({{{"grid", p.grid}, {"labels", p.labels}}}));
    auto png = capture(page, clip, p.maxSize);
    (void)page.script("clearOverlay", nlohmann::json::array());
    if (!overlay) return std::unexpected(std::move(overlay).error());
    if (!png) return std::unexpected(std::move(png).error());
    drawn = std::move(*overlay);
    return png;
}

}  // namespace

std::expected<Clip, std::string> clip(page::Page& page, const Parameters& p) {
    auto metrics = page.call("Page.getLayoutMetrics", nlohmann::json::object());
    if (!metrics) return std::unexpected(std::move(metrics).error());
    auto layout = metrics->value("cssLayoutViewport", nlohmann::json());
    double page_x = number_or(layout, "pageX", 0);
    double page_y = number_or(layout, "pageY", 0);
    double client_width = number_or(layout, "clientWidth", 1280);
    double client_height = number_or(layout, "clientHeight", 800);
    if (p.target) {
        auto box =
            page.script_until("box", nlohmann::json::array({*p.target}), page::Clock::now() + 10s);
        if (!box) return std::unexpected(std::move(box).error());
        return Clip{number_or(*box, "x", 0),
                    number_or(*box, "y", 0),
                    number_or(*box, "width", 1),
                    number_or(*box, "height", 1),
                    3,
                    true};
    }
    if (p.fullPage) {
        auto content = metrics->value("cssContentSize", nlohmann::json());
        return Clip{0,
                    0,
                    std::max(number_or(content, "width", client_width), 1.0),
                    std::clamp(number_or(content, "height", client_height), 1.0, tallest),
                    1,
                    true};
    }
    if (p.region)
        return Clip{page_x + p.region->x * client_width,
                    page_y + p.region->y * client_height,
                    std::max(p.region->width * client_width, 1.0),
                    std::max(p.region->height * client_height, 1.0),
                    3,
                    false};
    return Clip{page_x, page_y, std::max(client_width, 1.0), std::max(client_height, 1.0),
                1,      false};
}

std::expected<std::vector<std::uint8_t>, std::string> capture(page::Page& page, const Clip& clip,
                                                              std::uint32_t max_size) {
    double scale = double(max_size) / std::max(clip.width, clip.height);
    scale = std::isnan(scale) ? clip.max_scale : std::min(scale, clip.max_scale);
    auto reply =
        page.call("Page.captureScreenshot", {{"format", "png"},
                                             {"clip",
                                              {{"x", clip.x},
                                               {"y", clip.y},
                                               {"width", clip.width},
                                               {"height", clip.height},
                                               {"scale", scale}}},
                                             {"captureBeyondViewport", clip.beyond_viewport},
                                             {"fromSurface", true}});
    if (!reply) return std::unexpected(std::move(reply).error());
    auto png = core::base64::decode(data_of(*reply));
    if (!png)
        return std::unexpected(
            fmt::format("the browser returned an invalid image: {}", png.error()));
    return std::move(*png);
}

std::string what(const Parameters& p, double x, double y) {
    if (p.target) return fmt::format("element {}", *p.target);
    if (p.fullPage) return "full page";
    if (p.region)
        return fmt::format("region x={} y={} width={} height={} of the viewport", p.region->x,
                           p.region->y, p.region->width, p.region->height);
    return fmt::format("viewport at scroll position {}, {}", whole(x), whole(y));
}

std::expected<Contents, std::string> viewport(page::Page& page) {
    auto area = clip(page, Parameters{});
    if (!area) return std::unexpected(std::move(area).error());
    auto png = capture(page, *area, Parameters{}.maxSize);
    if (!png) return std::unexpected(std::move(png).error());
    auto size = png_size(*png);
    Contents contents;
    contents.emplace_back(core::session::Content::Text{
        fmt::format("Tab {} · viewport · {}×{} px", page.number(), size.width, size.height)});
    contents.emplace_back(core::session::File{"image/png", std::move(*png)});
    return contents;
}

std::expected<Contents, std::string> pdf(page::Page& page, const files::Target& target,
                                         std::vector<std::string>& notes) {
    if (!page.running()->headless)
        return std::unexpected(std::string(
            "the browser prints PDFs only without a window; unset BROWSER_HEADLESS to print one"));
    auto reply = page.call("Page.printToPDF", {{"printBackground", true}});
    if (!reply) return std::unexpected(std::move(reply).error());
    auto bytes = core::base64::decode(data_of(*reply));
    if (!bytes)
        return std::unexpected(
            fmt::format("the browser returned an invalid PDF: {}", bytes.error()));
    if (auto written = target.write(as_bytes(*bytes)); !written)
        return std::unexpected(std::move(written).error());
    notes.push_back(fmt::format("→ {}", target.display));
    notes.push_back(view::size(bytes->size()));
    Contents contents;
    contents.emplace_back(core::session::Content::Json{
        {{"tab", page.number()},
         {"path", target.display},
         {"size", bytes->size()},
         {"message", fmt::format("Saved the page as a PDF to `{}`.", target.display)}}});
    return contents;
}

Result run(const Browsers& browsers, const Parameters& p,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::vector<std::string>& notes) {
    if (p.maxSize < smallest || p.maxSize > largest)
        return std::unexpected(fmt::format("maxSize must be between {} and {}", smallest, largest));
    if (int(p.target.has_value()) + int(p.fullPage) + int(p.region.has_value()) > 1)
        return std::unexpected(
            std::string("pass at most one of `target`, `fullPage`, and `region`"));
    if (p.region && !valid(*p.region))
        return std::unexpected(
            std::string("the region must lie within the viewport, with fractions between 0 and 1"));
    std::optional<files::Target> save;
    if (p.saveTo) {
        auto resolved = files::Target::resolve(workspace, *p.saveTo);
        if (!resolved) return std::unexpected(std::move(resolved).error());
        save = std::move(*resolved);
    }

    auto acquired = Context{browsers, TabChoice::of(p.tab), control}.page();
    if (!acquired) return std::unexpected(std::move(acquired).error());
    page::Page& page = acquired->page;
    auto dialog = page.dialog();
    if (!dialog) return std::unexpected(std::move(dialog).error());
    if (*dialog)
        return std::unexpected(fmt::format(
            "{} dialog is open with the message {}, which hides the page; accept or dismiss it "
            "with a `dialog` step of browser_act",
            page::a_dialog((*dialog)->type), page::debug_string((*dialog)->message)));
    if (save && ends_with_pdf(save->display)) {
        if (p.target || p.fullPage || p.region || p.grid || p.labels)
            return std::unexpected(std::string(
                "a PDF has the whole page; leave out `target`, `fullPage`, `region`, `grid`, and "
                "`labels`"));
        return pdf(page, *save, notes);
    }

    auto area = clip(page, p);
    if (!area) return std::unexpected(std::move(area).error());
    std::optional<nlohmann::json> drawn;
    auto png = image(page, p, *area, drawn);
    if (!png) return std::unexpected(std::move(png).error());
    auto size = png_size(*png);
    notes.push_back(fmt::format("{}×{} px", size.width, size.height));
    // The title the tab state holds may still be the one from before the page loaded.
    if (auto refreshed = page.refresh(); !refreshed)
        return std::unexpected(std::move(refreshed).error());
    auto place = page.tab([](state::Tab& tab) { return std::pair(tab.url, tab.title); });
    if (!place) return std::unexpected(std::move(place).error());

    if (save) {
        if (auto written = save->write(as_bytes(*png)); !written)
            return std::unexpected(std::move(written).error());
        notes.push_back(fmt::format("→ {}", save->display));
        Contents contents;
        contents.emplace_back(core::session::Content::Json{
            {{"tab", page.number()},
             {"path", save->display},
             {"width", size.width},
             {"height", size.height},
             {"message", fmt::format("Saved the screenshot to `{}`.", save->display)}}});
        return contents;
    }

    std::string text = fmt::format("Tab {} · {}", page.number(), what(p, area->x, area->y));
    text += fmt::format(" · {}×{} px of {}×{} CSS px", size.width, size.height, whole(area->width),
                        whole(area->height));
    if (p.grid) text += " · grid lines are labelled with fractions of the viewport";
    if (drawn && drawn->is_number_integer() && drawn->get<std::int64_t>() >= 0)
        text +=
            fmt::format(" · {} labelled", view::count(drawn->get<std::uint64_t>(), "ref", "refs"));
    text += fmt::format(" · {} · {}", place->second, place->first);
    if (acquired->note) text = fmt::format("{}\n{}", *acquired->note, text);
    Contents contents;
    contents.emplace_back(core::session::Content::Text{std::move(text)});
    contents.emplace_back(core::session::File{"image/png", std::move(*png)});
    return contents;
}

extension_common::tool::Title title(const nlohmann::json& arguments) {
    auto member = [&](std::string_view key) {
        if (!arguments.is_object()) return nlohmann::json();
        return arguments.value(key, nlohmann::json());
    };
    std::string text;
    auto target = member("target");
    auto tab = member("tab");
    if (target.is_string())
        text += " " + view::shorten(view::single_line(target.get<std::string>()), 80);
    else if (tab.is_number_integer() && (tab.is_number_unsigned() || tab.get<std::int64_t>() >= 0))
        text += fmt::format(" tab {}", tab.get<std::uint64_t>());
    if (member("fullPage") == true) text += " full page";
    auto save = member("saveTo");
    if (save.is_string())
        text += " → " + view::shorten(view::single_line(save.get<std::string>()), 80);
    return {U'\u25A3', "Screenshot", {core::Span::text(text)}};
}

core::extension::tool::ToolInfo Screenshot::info() const {
    auto flag = [](std::string_view description) {
        return nlohmann::json{
            {"type", "boolean"}, {"default", false}, {"description", description}};
    };
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"target",
           {{"type", "string"},
            {"description", "Ref or CSS selector of an element to capture alone."}}},
          {"fullPage", flag("Capture the whole scrollable page instead of the viewport.")},
          {"region",
           parameters::fraction_region_schema(
               "Part of the viewport to capture as fractions of its width and height from its "
               "top-left corner, such as `{\"x\": 0.5, \"y\": 0, \"width\": 0.5, \"height\": 0.5}` "
               "for its top-right quarter; it is enlarged to show detail.")},
          {"grid", flag("Draw lines at tenths of the viewport, labelled with their fractions.")},
          {"labels", flag("Draw the refs of the interactive elements in view next to them.")},
          {"maxSize",
           {{"type", "integer"},
            {"minimum", smallest},
            {"maximum", largest},
            {"default", 1568},
            {"description", "Pixels of the long edge of the image at most."}}},
          {"saveTo",
           {{"type", "string"},
            {"description",
             "Path in the workspace to save the image to instead of returning it, "
             "or a `.pdf` path to print the page, which only works without a "
             "window."}}},
          {"tab", tab_schema()}}},
        {"additionalProperties", false}};
    return {"browser_screenshot",
            "Captures the viewport of a browser tab, the full page, an element, or a region as a "
            "PNG image, for when layout or visuals matter, or the outline cannot describe the "
            "page, such as a canvas. `grid` labels lines with fractions of the viewport, which "
            "point targets of browser_act use, and `labels` shows the refs of the elements in "
            "view. `saveTo` saves the image, or with a `.pdf` path the page as a PDF, to the "
            "workspace instead.",
            std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Screenshot::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    return call(title(arguments), {},
                body("browser_screenshot", form, arguments,
                     [browsers = browsers_, workspace = workspace_of(session)](
                         const Parameters& p, const browser::Control& control,
                         std::vector<std::string>& notes) {
                         return run(browsers, p, workspace, control, notes);
                     }));
}

}  // namespace browser::tools::screenshot
