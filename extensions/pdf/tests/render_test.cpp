#include "extensions/pdf/src/tools/render.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/raster/renderer.hpp"
#include "extensions/pdf/src/raster/ticks.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools::render {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pdf::testing::call;
using pdf::testing::Workspace;

// A page with text, a filled rectangle and a stroked line.
std::string drawing(double width = 400, double height = 300) {
    return fmt::format(
        "%%MediaBox 0 0 {} {}\n%%Font F1 Helvetica\nBT /F1 24 Tf 30 200 Td (Render me) Tj ET\n"
        "0.2 0.4 0.8 rg 40 40 120 80 re f\n1 0 0 RG 4 w 200 40 m 380 250 l S\n",
        width, height);
}

struct Rgb {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// A PNG or PPM file decoded to RGB by MuPDF.
Rgb decode(const std::vector<std::uint8_t>& bytes) {
    fz_context* context = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    Rgb out;
    fz_try(context) {
        fz_register_document_handlers(context);
        fz_buffer* buffer = fz_new_buffer_from_copied_data(context, bytes.data(), bytes.size());
        fz_image* image = fz_new_image_from_buffer(context, buffer);
        fz_pixmap* pixmap =
            fz_get_pixmap_from_image(context, image, nullptr, nullptr, nullptr, nullptr);
        fz_pixmap* rgb = fz_convert_pixmap(context, pixmap, fz_device_rgb(context), nullptr,
                                           nullptr, fz_default_color_params, 0);
        out.width = static_cast<std::uint32_t>(fz_pixmap_width(context, rgb));
        out.height = static_cast<std::uint32_t>(fz_pixmap_height(context, rgb));
        int stride = fz_pixmap_stride(context, rgb);
        unsigned char* samples = fz_pixmap_samples(context, rgb);
        for (std::uint32_t row = 0; row < out.height; ++row)
            out.pixels.insert(out.pixels.end(), samples + row * stride,
                              samples + row * stride + out.width * 3);
        fz_drop_pixmap(context, rgb);
        fz_drop_pixmap(context, pixmap);
        fz_drop_image(context, image);
        fz_drop_buffer(context, buffer);
    }
    fz_catch(context) {
        ADD_FAILURE() << fz_caught_message(context);
    }
    fz_drop_context(context);
    return out;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<std::uint8_t>& png_of(const core::session::Content& content) {
    return std::get<core::session::File>(content.kind).data;
}

std::string text_of(const core::session::Content& content) {
    return std::get<core::session::Content::Text>(content.kind).text;
}

const std::vector<core::session::Content>& contents(const testing::Called& called) {
    return std::get<core::session::ToolOutcome::Output>(called.outcome.kind).contents;
}

TEST(RasterTest, ScaleAndPixelsWithinTheCaps) {
    raster::Limits defaults{3'750'000, 1150000, 1568};
    double s = raster::scale(612, 792, defaults);
    EXPECT_NEAR(s, 1.5403, 1e-4);
    EXPECT_EQ(raster::pixel_size(612, 792, s, defaults),
              (std::pair<std::uint32_t, std::uint32_t>{942, 1219}));
    EXPECT_EQ(std::llround(s * 72), 111);
    EXPECT_DOUBLE_EQ(raster::scale(6.12, 7.92, defaults), 600.0 / 72);
    EXPECT_EQ(raster::pixel_size(0.04, 400, 0.5, defaults).first, 1u);
}

TEST(RasterTest, GridTicks) {
    auto whole = raster::Ticks::along(0, 1);
    ASSERT_EQ(whole.values.size(), 4u);
    std::vector<std::string> labels;
    for (double v : whole.values)
        labels.push_back(whole.label(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.2", "0.4", "0.6", "0.8"}));

    auto small = raster::Ticks::along(0.3, 0.01);
    EXPECT_EQ(small.decimals, 4u);
    labels.clear();
    for (double v : small.values)
        labels.push_back(small.label(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.302", "0.304", "0.306", "0.308"}));
}

TEST(RasterTest, ImagesMatchPdftoppmAndShrinkToFitTheirBytes) {
    Workspace workspace;
    auto file = workspace.write("page.pdf", testing::created({drawing()}));
    auto document = document::Document::open(workspace.context(), "page.pdf", std::nullopt);
    ASSERT_TRUE(document);
    limit::Deadline deadline(limit::Clock::now(), 60s);
    raster::Renderer renderer(*document, deadline);
    raster::Limits limits{3'750'000, 1150000, 1568};
    std::vector<double> differences;
    for (bool grid : {false, true}) {
        auto image = renderer.render(0, {}, limits, grid);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 1238);
        EXPECT_EQ(image->height, 928);
        EXPECT_FALSE(image->reduced);
        auto ours = decode(image->png);
        testing::run(fmt::format("pdftoppm -r {} -scale-to-x {} -scale-to-y {} -singlefile {} {}",
                                 image->dpi, image->width, image->height, testing::quoted(file),
                                 testing::quoted(workspace.root() / "oracle")));
        auto theirs = decode(file_bytes(workspace.root() / "oracle.ppm"));
        ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
        double difference = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i)
            difference += std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
        difference /= static_cast<double>(ours.pixels.size());
        differences.push_back(difference);
    }
    EXPECT_LT(differences[0], 1.0);
    // The grid's lines and labels cover a few percent of the pixels.
    EXPECT_GT(differences[1], differences[0] + 0.5);
    EXPECT_LT(differences[1], 10.0);

    auto whole = renderer.render(0, {}, limits, false);
    limits.max_bytes = whole->png.size() - 1;
    auto reduced = renderer.render(0, {}, limits, false);
    ASSERT_TRUE(reduced) << reduced.error();
    EXPECT_TRUE(reduced->reduced);
    EXPECT_LT(reduced->dpi, whole->dpi);
    limits.max_bytes = 10;
    auto missed = renderer.render(0, {}, limits, false);
    ASSERT_FALSE(missed);
    EXPECT_TRUE(missed.error().starts_with("the image is still "));
    EXPECT_TRUE(missed.error().ends_with(
        " after rendering it with fewer pixels 4 times; render a smaller region or set a "
        "smaller `maxPixels`"));
}

// The largest image a call may ask for fits in what a small file's document may allocate.
TEST(RasterTest, ASmallFileRendersWithTheMostPixelsACallMayAskFor) {
    Workspace workspace;
    workspace.write("page.pdf", testing::created({drawing()}));
    auto document = document::Document::open(workspace.context(), "page.pdf", std::nullopt);
    ASSERT_TRUE(document);
    limit::Deadline later(limit::Clock::now() + 60s, 1s);
    raster::Renderer renderer(*document, later);
    auto image = renderer.render(0, {}, {std::uint64_t{1} << 30, 16'000'000, 4096}, false);
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(std::uint64_t{image->width} * image->height, 8'000'000u);
}

TEST(RasterTest, DrawingStopsAtTheDeadline) {
    Workspace workspace;
    workspace.write("page.pdf", testing::created({drawing()}));
    auto document = document::Document::open(workspace.context(), "page.pdf", std::nullopt);
    ASSERT_TRUE(document);
    limit::Deadline passed(limit::Clock::now() - 2s, 1s);
    raster::Renderer renderer(*document, passed);
    EXPECT_THROW(renderer.render(0, {}, {3'750'000, 1150000, 1568}, false), limit::Expired);
}

class RenderTest : public ::testing::Test {
  protected:
    testing::Called render(json arguments) {
        arguments["path"] = "doc.pdf";
        return call(&Render::run, workspace.context(), arguments);
    }
    Workspace workspace;
};

TEST_F(RenderTest, ALetterPageWithTheDefaults) {
    workspace.write("doc.pdf", testing::created({drawing(612, 792), drawing()}));
    auto called = render(json::object());
    ASSERT_EQ(called.failure(), "");
    const auto& out = contents(called);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(
        text_of(out[0]),
        "Page 1 of doc.pdf \u00B7 612\u00D7792 pt page \u00B7 942\u00D71219 px \u00B7 111 dpi");
    auto image = decode(png_of(out[1]));
    EXPECT_EQ(image.width, 942u);
    EXPECT_EQ(image.height, 1219u);
    EXPECT_EQ(called.meta(), "page 1 of 2 \u00B7 942\u00D71219 px");

    auto zoomed = render({{"pages", 2},
                          {"region", {{"x", 0}, {"y", "0.5"}, {"width", 0.5}, {"height", 0.5}}},
                          {"grid", "true"}});
    ASSERT_EQ(zoomed.failure(), "");
    EXPECT_EQ(text_of(contents(zoomed)[0]),
              "Page 2 of doc.pdf \u00B7 region x=0 y=0.5 width=0.5 height=0.5 \u00B7 400\u00D7300 "
              "pt page \u00B7 1238\u00D7928 px \u00B7 446 dpi \u00B7 grid lines are labelled with "
              "fractions of the page");

    auto thin = render(
        {{"region", {{"x", 0.5}, {"y", 0}, {"width", 0.00001}, {"height", 1}}}, {"maxSize", 200}});
    ASSERT_EQ(thin.failure(), "");
    EXPECT_EQ(decode(png_of(contents(thin)[1])).width, 1u);
}

TEST_F(RenderTest, AtMostEightPagesACall) {
    workspace.write("doc.pdf", testing::created(std::vector<std::string>(10, drawing())));
    auto called = render({{"pages", "1-10"}, {"maxSize", 200}});
    ASSERT_EQ(called.failure(), "");
    const auto& out = contents(called);
    ASSERT_EQ(out.size(), 17u);
    EXPECT_TRUE(text_of(out[14]).starts_with("Page 8 of doc.pdf"));
    EXPECT_EQ(text_of(out[16]),
              "(Rendered 8 of the selected pages; use pages=\"9-10\" to continue.)");
    EXPECT_EQ(called.meta(), "pages 1\u20138 of 10");
}

TEST_F(RenderTest, ChecksComeBeforeTheFileIsOpened) {
    struct Case {
        json arguments;
        std::string failure;
    } cases[] = {
        {{{"maxSize", 199}}, "maxSize must be between 200 and 4096"},
        {{{"maxSize", "4097"}}, "maxSize must be between 200 and 4096"},
        {{{"maxPixels", 39999}}, "maxPixels must be between 40000 and 16000000"},
        {{{"region", {{"x", 0.5}, {"y", 0}, {"width", 0.502}, {"height", 1}}}},
         "invalid region {x: 0.5, y: 0, width: 0.502, height: 1}; give fractions of the page "
         "from its top-left corner, with `x + width` and `y + height` at most 1"},
        {{{"region", {{"x", 0.5}, {"y", 0}, {"width", 0.5}}}},
         "invalid pdf_render parameters: region: missing field `height`"},
        {{{"maxPixels", "50000"}}, "`doc.pdf` does not exist"},
        {{{"region", nullptr}}, "`doc.pdf` does not exist"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.arguments).failure(), c.failure) << c.arguments.dump();
    EXPECT_TRUE(render({{"maxSize", 70000}})
                    .failure()
                    .starts_with("invalid pdf_render parameters: maxSize: "));
}

}  // namespace
}  // namespace pdf::tools::render
