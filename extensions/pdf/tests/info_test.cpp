#include "extensions/pdf/src/tools/info.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools::info {
namespace {

using nlohmann::json;
using pdf::testing::Builder;
using pdf::testing::call;
using pdf::testing::Workspace;

const std::filesystem::path libtasn1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

std::string sized(double width, double height, std::string_view content = "") {
    return fmt::format("%%MediaBox 0 0 {} {}\n%%Font F1 Helvetica\n{}\n", width, height, content);
}

constexpr std::string_view words = "BT /F1 12 Tf 50 100 Td (Some words) Tj ET";

testing::Called inspect(const Workspace& workspace, json arguments) {
    return call(&Info::run, workspace.context(), arguments);
}

TEST(InfoTest, PaperNames) {
    struct Case {
        double width, height;
        std::optional<std::string> name;
    } cases[] = {{595.3, 841.9, "A4"},     {842, 595, "A4 landscape"},
                 {612, 792, "Letter"},     {1224, 792, "Tabloid landscape"},
                 {500, 700, std::nullopt}, {NAN, 792, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(paper(c.width, c.height), c.name) << c.width << "x" << c.height;
}

TEST(InfoTest, ARealManual) {
    if (!std::filesystem::exists(libtasn1)) GTEST_SKIP() << "libtasn1-doc is not installed";
    Workspace workspace;
    std::filesystem::copy_file(libtasn1, workspace.root() / "libtasn1.pdf");
    auto called = inspect(workspace, {{"path", "libtasn1.pdf"}});
    ASSERT_EQ(called.failure(), "");
    auto result = called.json();
    auto pdfinfo = testing::run("pdfinfo " + testing::quoted(libtasn1));
    EXPECT_NE(pdfinfo.find(fmt::format("Pages:           {}\n", result["pages"].get<int>())),
              std::string::npos);
    EXPECT_NE(
        pdfinfo.find(fmt::format("PDF version:     {}\n", result["version"].get<std::string>())),
        std::string::npos);
    EXPECT_EQ(result["pages"], 36);
    EXPECT_EQ(result["version"], "1.5");
    EXPECT_EQ(result["pageSizes"].dump(),
              R"([{"height":792.0,"pages":"1-36","paper":"Letter","width":612.0}])");
    EXPECT_EQ(result["pageLabels"].size(), 3u);
    EXPECT_EQ(result["path"], "libtasn1.pdf");
    EXPECT_EQ(result["bytes"], std::filesystem::file_size(libtasn1));
    EXPECT_FALSE(result.contains("pagesWithoutText"));
    EXPECT_TRUE(result["outline"].is_array());
    EXPECT_TRUE(called.meta().starts_with("36 pages \u00B7 ")) << called.meta();
}

TEST(InfoTest, SizesAndTheirNote) {
    Workspace workspace;
    workspace.write("landscape.pdf", testing::created({sized(842, 595, words)}));
    auto landscape = inspect(workspace, {{"path", "landscape.pdf"}}).json();
    EXPECT_EQ(landscape["pageSizes"].dump(),
              R"([{"height":595.0,"pages":"1","paper":"A4 landscape","width":842.0}])");
    EXPECT_FALSE(landscape.contains("message"));
    EXPECT_FALSE(landscape.contains("metadata"));
    EXPECT_FALSE(landscape.contains("pageLabels"));

    // 21 sizes, the first again at the end: 20 groups, the first with two pages.
    std::vector<std::string> pages;
    for (int i = 0; i < 21; ++i)
        pages.push_back(sized(300 + i, 400, words));
    pages.push_back(sized(300, 400, words));
    workspace.write("sizes.pdf", testing::created(pages));
    auto sizes = inspect(workspace, {{"path", "sizes.pdf"}}).json();
    ASSERT_EQ(sizes["pageSizes"].size(), 20u);
    EXPECT_EQ(sizes["pageSizes"][0]["pages"], "1,22");
    EXPECT_EQ(sizes["pageSizes"][19]["width"], 319.0);
    EXPECT_FALSE(sizes["pageSizes"][0].contains("paper"));
    EXPECT_EQ(sizes["message"],
              "The pages have more than 20 sizes; only the first ones are listed.");
}

TEST(InfoTest, AScanHasPicturesAndNoText) {
    Workspace workspace;
    auto scanned = sized(300, 400, testing::image_header() + "\nq 200 0 0 300 50 50 cm /Im1 Do Q");
    workspace.write("scan.pdf", testing::created({scanned, scanned, sized(300, 400, words)}));
    auto result = inspect(workspace, {{"path", "scan.pdf"}}).json();
    EXPECT_EQ(result["pagesWithoutText"], "1-2");
    EXPECT_EQ(result["pagesWithPictures"], "1-2");
    EXPECT_EQ(result["message"],
              "2 pages are without text, such as scans or figures, which `pdf_render` shows.");
}

TEST(InfoTest, ALongOutlineIsCutAndEmptyMembersGoOnlyAtTheTop) {
    Workspace workspace;
    Builder builder(2);
    int root = builder.next();
    int first = root + 1;
    constexpr int items = 205;
    builder.add(fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", first,
                            first + items - 1, items));
    for (int i = 0; i < items; ++i) {
        int number = first + i;
        std::string links;
        if (i > 0) links += fmt::format(" /Prev {} 0 R", number - 1);
        if (i + 1 < items) links += fmt::format(" /Next {} 0 R", number + 1);
        // The first item has an empty title, which stays in the item.
        std::string title = i == 0 ? "" : fmt::format("Item {}", i);
        builder.add(fmt::format("<< /Title ({}) /Parent {} 0 R{} /Dest [{} 0 R /Fit] >>", title,
                                root, links, builder.page(i % 2)));
    }
    builder.catalog = fmt::format("/Outlines {} 0 R", root);
    workspace.write("outline.pdf", builder.build());
    auto result = inspect(workspace, {{"path", "outline.pdf"}}).json();
    ASSERT_EQ(result["outline"].size(), 200u);
    EXPECT_EQ(result["outline"][0].dump(), R"({"level":1,"page":1,"title":""})");
    EXPECT_EQ(result["outline"][199]["page"], 2);
    EXPECT_NE(result["message"].get<std::string>().find(
                  "There are more than 200 items in the outline; only the first ones are listed."),
              std::string::npos);
}

TEST(InfoTest, ParametersAreCheckedBeforeTheFileIsOpened) {
    Workspace workspace;
    struct Case {
        json arguments;
        std::string failure;
    } cases[] = {
        {{{"path", "missing.pdf"}, {"pages", 1}},
         "invalid pdf_info parameters: pages: unknown field `pages`, expected `path` or "
         "`password`"},
        {json::object(), "invalid pdf_info parameters: missing field `path`"},
        {{{"path", "missing.pdf"}}, "`missing.pdf` does not exist"},
        {{{"path", "missing.pdf"}, {"password", nullptr}}, "`missing.pdf` does not exist"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspect(workspace, c.arguments).failure(), c.failure) << c.arguments.dump();
}

}  // namespace
}  // namespace pdf::tools::info
