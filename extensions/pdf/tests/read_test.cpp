#include "extensions/pdf/src/tools/read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/tools/characters.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools::read {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pdf::testing::Builder;
using pdf::testing::call;
using pdf::testing::Workspace;

constexpr std::string_view no_text =
    "(No text; it may be a scan or a figure, which `pdf_render` shows.)";

testing::Called read(const Workspace& workspace, json arguments) {
    return call(&Read::run, workspace.context(), arguments);
}

// A page with one word of `n` letters in a small font.
std::string word_page(std::size_t n, double size = 0.5, double width = 400) {
    return fmt::format(
        "%%MediaBox 0 0 {} 400\n%%Font F1 Helvetica\nBT /F1 {} Tf 10 200 Td ({}) Tj ET\n", width,
        size, std::string(n, 'a'));
}

TEST(ReadTest, LayoutWithRegionsFailsBeforeTheFileIsOpened) {
    Workspace workspace;
    EXPECT_EQ(
        read(workspace, {{"path", "missing.pdf"}, {"layout", true}, {"regions", "true"}}).failure(),
        "`layout` cannot be combined with `markdown` or `regions`, which need the text in "
        "reading order");
    EXPECT_EQ(read(workspace, {{"path", "missing.pdf"}, {"markdown", "true"}}).failure(),
              "`missing.pdf` does not exist");
    EXPECT_EQ(read(workspace, {{"path", "missing.pdf"}, {"regions", 1}}).failure().substr(0, 38),
              "invalid pdf_read parameters: regions: ");
}

TEST(ReadTest, PagesHaveTheirLabelsAndNotices) {
    Workspace workspace;
    // Four empty pages labelled i, ii, iii, 1.
    Builder builder(4);
    builder.catalog = "/PageLabels << /Nums [0 << /S /r >> 3 << /S /D >>] >>";
    workspace.write("labels.pdf", builder.build());
    auto called = read(workspace, {{"path", "labels.pdf"}, {"pages", "3-4"}});
    EXPECT_EQ(called.text(),
              fmt::format("--- Page 3 (iii) ---\n{}\n\n--- Page 4 (1) ---\n{}", no_text, no_text));
    EXPECT_EQ(called.meta(),
              "pages 3\u20134 of 4 \u00B7 " + extension_common::view::size(called.text().size()));

    auto picture = testing::image_header() + "\nq 200 0 0 100 100 100 cm /Im1 Do Q";
    workspace.write(
        "mixed.pdf",
        testing::created({word_page(5, 12), fmt::format("%%MediaBox 0 0 400 400\n{}\n", picture)}));
    EXPECT_EQ(read(workspace, {{"path", "mixed.pdf"}}).text(),
              fmt::format("--- Page 1 ---\naaaaa\n\n--- Page 2 ---\n[Picture x=0.25 y=0.5 "
                          "width=0.5 height=0.25]\n{}",
                          no_text));
}

TEST(ReadTest, PagesStopAtHalfTheLimit) {
    Workspace workspace;
    workspace.write("doc.pdf", Builder(9).build());
    limit::Deadline late(limit::Clock::now() - 31s, 60s);
    auto value = Read::run(workspace.context(), {{"path", "doc.pdf"}, {"pages", "2,4,9"}}, late);
    ASSERT_TRUE(value) << value.error();
    auto text = std::get<core::session::Content::Text>(value->contents.at(0).kind).text;
    EXPECT_EQ(text, fmt::format("--- Page 2 ---\n{}\n\n(Stopped before page 4 since reading the "
                                "pages took long; use pages=\"4,9\" to continue.)",
                                no_text));
}

TEST(ReadTest, UnreadableTextGetsItsNotice) {
    Workspace workspace;
    Builder builder(1);
    int cmap = builder.add(testing::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 beginbfrange <00> <FF> <E000> endbfrange\nendcmap CMapName currentdict /CMap "
        "defineresource pop end end\n"));
    int font = builder.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode {} 0 R >>", cmap));
    int content = builder.add(testing::stream("", "BT /F1 12 Tf 20 200 Td (Hidden words) Tj ET"));
    builder.page_entries(
        0, fmt::format("/Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R", font, content));
    workspace.write("unreadable.pdf", builder.build());
    EXPECT_EQ(read(workspace, {{"path", "unreadable.pdf"}}).text(),
              "--- Page 1 ---\n(The text of this page cannot be read, since its fonts do not tell "
              "which characters they draw; `pdf_render` shows the page.)");
}

TEST(ReadTest, PagesStopAtTheCharacterCap) {
    Workspace workspace;
    // Each page block holds exactly 1000 characters.
    std::vector<std::string> pages;
    for (std::size_t page = 1; page <= 200; ++page) {
        auto header = fmt::format("--- Page {} ---\n", page).size();
        pages.push_back(word_page(1000 - header));
    }
    workspace.write("long.pdf", testing::created(pages));
    auto called = read(workspace, {{"path", "long.pdf"}});
    auto text = called.text();
    constexpr std::string_view note =
        "\n\n(Stopped before page 61 to stay within 60000 characters; use pages=\"61-200\" to "
        "continue.)";
    ASSERT_TRUE(text.ends_with(note)) << text.substr(text.size() - 200);
    EXPECT_EQ(characters::count(text), 60000 + 59 * 2 + characters::count(note));
    EXPECT_NE(text.find("--- Page 60 ---"), std::string::npos);
    EXPECT_EQ(text.find("--- Page 61 ---"), std::string::npos);
    EXPECT_TRUE(called.meta().starts_with("pages 1\u201360 of 200 \u00B7 ")) << called.meta();
}

TEST(ReadTest, AVeryLongPageIsCut) {
    Workspace workspace;
    std::vector<std::string> pages(4, word_page(3, 12));
    // 100 lines of 700 letters.
    std::string lines = "%%MediaBox 0 0 450 400\n%%Font F1 Helvetica\nBT /F1 1 Tf 10 390 Td\n";
    for (int i = 0; i < 100; ++i)
        lines += fmt::format("0 -3 Td ({}) Tj\n", std::string(700, 'a'));
    pages.push_back(lines + "ET\n");
    workspace.write("huge.pdf", testing::created(pages));
    auto called = read(workspace, {{"path", "huge.pdf"}, {"pages", "5"}});
    auto text = called.text();
    constexpr std::string_view note =
        "\n\n(The text of page 5 is cut at 60000 characters; use `pdf_search` to find text in "
        "the rest of it.)";
    ASSERT_TRUE(text.ends_with(note)) << text.substr(0, 100) << text.size();
    EXPECT_EQ(text.size(), 60000 + note.size());
    EXPECT_TRUE(text.starts_with("--- Page 5 ---\naaa"));
    EXPECT_TRUE(called.meta().starts_with("page 5 of 5 \u00B7 ")) << called.meta();
}

}  // namespace
}  // namespace pdf::tools::read
