/*
 * Checks what the PDF tools share: the texts for pages and titles, the argument schemas, the
 * joined details line and the errors of locked files. Most tests call one helper and compare its
 * exact text, with span lists flattened by `view::text` first. The last test runs the tools
 * themselves through `testing::call`, so their failures pass the same way as in a real call.
 */
#include "extensions/pdf/src/tools/common.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/common/view.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/tools/info.hpp"
#include "extensions/pdf/src/tools/read.hpp"
#include "extensions/pdf/src/tools/render.hpp"
#include "extensions/pdf/src/tools/search.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools {
namespace {

using pdf::testing::Builder;
using pdf::testing::Workspace;

TEST(ToolsTest, PagesMetaNamesThePagesOfACall) {
    // Indexes count from 0 and the text from 1: 0, 1, 2 and 6 become 1–3 and 7.
    EXPECT_EQ(pages_meta({0, 1, 2, 6}, 20), "pages 1\u20133,7 of 20");
    EXPECT_EQ(pages_meta({4}, 20), "page 5 of 20");
    // A call that covers the whole document shortens to the count, but a document of one page
    // keeps the `page 1 of 1` form.
    EXPECT_EQ(pages_meta({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12), "12 pages");
    EXPECT_EQ(pages_meta({0}, 1), "page 1 of 1");
    EXPECT_EQ(pages_meta({3, 4}, 12), "pages 4\u20135 of 12");
}

TEST(ToolsTest, PageNameShowsALabelThatDiffersFromTheNumber) {
    Workspace workspace;
    Builder builder(6);
    // Decimal labels start at index 0 and lower-case Roman ones at index 2, where numbering begins
    // again. Index 4 is thus the third Roman page, iii, while index 1 has the label 2, equal to
    // its number, and shows no label.
    builder.catalog = "/PageLabels << /Nums [0 << /S /D >> 2 << /S /r >>] >>";
    workspace.write("labels.pdf", builder.build());
    auto document = document::Document::open(workspace.context(), "labels.pdf", std::nullopt);
    ASSERT_TRUE(document) << document.error();
    // Labels 1, 2, i, ii, iii, iv.
    EXPECT_EQ(page_name(*document, 4), "Page 5 (iii)");
    EXPECT_EQ(page_name(*document, 1), "Page 2");
}

TEST(ToolsTest, TitleShowsThePathWhenThereIsOne) {
    Workspace workspace;
    // The content is no PDF, so the titles below must come from the arguments and the path alone.
    workspace.write("docs/a.pdf", "x");
    const auto& context = workspace.context();

    // No path, a path that is not a string, and arguments that are not an object all fall back to
    // the general wording.
    for (const auto& parameters :
         {nlohmann::json::object(), nlohmann::json{{"path", 3}}, nlohmann::json::array()}) {
        auto title = tools::title(context, U'\u00B6', "Inspect", parameters, "");
        EXPECT_EQ(title.text, "Inspect");
        EXPECT_EQ(extension_common::view::text(title.spans), " a PDF");
        EXPECT_EQ(title.icon, U'\u00B6');
    }

    // The leading `./` goes and the line break with its spaces becomes one space. The pattern is
    // then cut to 60 characters: 13 of `some pattern `, 46 of x and the ellipsis.
    auto found = tools::title(context, U'\u2315', "Search", {{"path", "./docs/a.pdf"}},
                              "some\n  pattern " + std::string(70, 'x'));
    EXPECT_EQ(found.text, "Search");
    EXPECT_EQ(extension_common::view::text(found.spans),
              " docs/a.pdf some pattern " + std::string(46, 'x') + "\u2026");
    ASSERT_GE(found.spans.size(), 3u);
    auto* space = std::get_if<core::Span::Text>(&found.spans[0].kind);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->text, " ");
    // The space before the path is a span of its own in the default style, so it takes on none of
    // the path's styling.
    EXPECT_EQ(space->style, core::Style{});

    // A path that leads to no file is still shown.
    auto missing = tools::title(context, U'\u2261', "Read", {{"path", "gone.pdf"}}, "");
    EXPECT_EQ(extension_common::view::text(missing.spans), " gone.pdf");
}

TEST(ToolsTest, Schemas) {
    // The dumps are stable because nlohmann::json keeps object keys sorted, whatever order they
    // were added in.
    EXPECT_EQ(
        path_schema().dump(),
        R"({"description":"Path of the PDF relative to the workspace root, such as `docs/report.pdf`.","type":"string"})");
    EXPECT_EQ(password_schema().dump(),
              R"({"description":"Password of an encrypted PDF.","type":"string"})");
    EXPECT_EQ(
        pages_schema("Defaults to every page.").dump(),
        R"({"anyOf":[{"minimum":1,"type":"integer"},{"type":"string"}],"description":"Page number, or page numbers and ranges such as `1-3,7` or `10-`, counted from the first page of the file; the labels that pages print, such as `iv` or `A-3`, also select them. Defaults to every page."})");
}

TEST(ToolsTest, MetaJoinsTheNonEmptyTexts) {
    // Empty texts are dropped before joining, so no separator is left beside a gap.
    EXPECT_EQ(extension_common::view::text(meta({"12 pages", "", "1.2 MB"})),
              "12 pages \u00B7 1.2 MB");
    EXPECT_TRUE(meta({"", ""}).empty());
}

TEST(ToolsTest, PasswordMessagesComeThroughEveryTool) {
    Workspace workspace;
    auto plain = workspace.write("plain.pdf", Builder(2).build());
    // qpdf takes the user password, the owner password and the key length in that order; the read
    // at the end uses the user password.
    testing::run(fmt::format("qpdf --encrypt secret owner 256 -- {} {}", testing::quoted(plain),
                             testing::quoted(workspace.root() / "locked.pdf")));
    for (const auto& password :
         {std::optional<std::string>(), std::optional<std::string>("nope")}) {
        // The expected message is taken from opening the file directly, so the test holds each
        // tool to that text without fixing its wording here.
        auto opened = document::Document::open(workspace.context(), "locked.pdf", password);
        ASSERT_FALSE(opened);
        nlohmann::json arguments = {{"path", "locked.pdf"}, {"pattern", "x"}};
        // Without a password the key is left out altogether, rather than sent as null.
        if (password) arguments["password"] = *password;
        for (auto run :
             {&info::Info::run, &read::Read::run, &search::Search::run, &render::Render::run}) {
            auto tool_arguments = arguments;
            // Only the search gets a pattern; the other tools are called without it.
            if (run != &search::Search::run) tool_arguments.erase("pattern");
            EXPECT_EQ(testing::call(run, workspace.context(), tool_arguments).failure(),
                      opened.error());
        }
    }
    auto unlocked = testing::call(&read::Read::run, workspace.context(),
                                  {{"path", "locked.pdf"}, {"password", "secret"}});
    EXPECT_EQ(unlocked.failure(), "");
}

}  // namespace
}  // namespace pdf::tools
