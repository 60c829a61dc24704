#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "extensions/web/src/convert/document.hpp"
#include "extensions/web/src/html/convert.hpp"
#include "extensions/web/src/html/selector.hpp"
#include "extensions/web/src/html/tree.hpp"
#include "extensions/web/src/select.hpp"
#include "extensions/web/tests/child.hpp"

// Pages built to crash the parser or the converters, or to make them take far more memory or
// time than the page is worth.
namespace {

using web_test::report_peak;

using testing::HasSubstr;
using testing::StartsWith;
using web::convert::Document;
using web::convert::Format;
using Clock = std::chrono::steady_clock;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// " a=1 b=1 … z=1"
std::string letter_attributes() {
    std::string attributes;
    for (char c = 'a'; c <= 'z'; ++c)
        attributes += std::string(" ") + c + "=1";
    return attributes;
}

std::size_t tree_depth(const web::html::Tree& tree) {
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{&tree.document(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector& all = web::html::children(*node);
        for (unsigned i = 0; i < all.length; ++i) {
            const auto* one = static_cast<const GumboNode*>(all.data[i]);
            if (web::html::is_element(*one)) stack.push_back({one, depth + 1});
        }
    }
    return deepest;
}

// Formatting elements closed around blocks keep the blocks open: the text's nesting looks
// flat, gumbo's tree is 20,000 deep.
TEST(Limits, ElementsLeftOpenNestNoDeeperThanTheTreeLimit) {
    IN_CHILD_BELOW(200);
    std::string page = "<html><body>" + repeated("<font><div>x</font>", 20000);
    auto tree = web::html::Tree::parse(page);
    ASSERT_TRUE(tree);
    EXPECT_LE(tree_depth(*tree), web::html::max_tree_depth);
    EXPECT_TRUE(tree->flattened());
    for (Format format : {Format::Markdown, Format::Text}) {
        auto out = Document({page, true}).render(format);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_THAT(*out, StartsWith("x"));
        EXPECT_THAT(*out, HasSubstr("(Parts of the page nested deeper than 576 elements are "
                                    "given as plain text.)"));
    }
    for (std::string selector : {"div div div", "#none"}) {
        auto selected = web::select::select(page, selector);
        EXPECT_TRUE(selected || selected.error().message().starts_with("selector `")) << selector;
    }
    report_peak();
}

// Bold elements left open in a paragraph, all different, would each be re-created in every
// block after it: a few are, the rest end with the paragraph, and the page is read in a few
// times its size.
TEST(Limits, FormattingElementsLeftOpenAreReopenedAFewAtATime) {
    IN_CHILD_BELOW(160);  // 32 times the page
    std::string open = "<p>";
    for (int i = 0; i < 400; ++i)
        open += "<b class=x" + std::to_string(i) + ">";
    open += "</p>";
    std::string paragraph =
        "<p>A paragraph of an ordinary page, with enough words in it to be read as one, and a "
        "second sentence after the first.</p>";
    std::string page =
        open + repeated(paragraph, ((std::size_t{5} << 20) - open.size()) / paragraph.size());
    page += "<p>the end</p>";
    for (Format format : {Format::Markdown, Format::Text}) {
        auto out = Document({page, true}).render(format);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_THAT(*out, HasSubstr("A paragraph of an ordinary page"));
        EXPECT_THAT(out->substr(out->size() - 40), HasSubstr("the end"));
    }
    // The three oldest stay open: the text after them is still bold.
    auto out = Document({open + "<div>x</div>", true}).render(Format::Markdown);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, "******x******");
    auto selected = web::select::select(page, "p");
    ASSERT_TRUE(selected) << selected.error().message();
    report_peak();
}

// A page of short blocks takes little more than gumbo's own nodes and lists: a block of a few
// bytes makes a node of 128 bytes and lists of one pointer, and a malloc of each, with a header
// of its own, took as much again.
TEST(Limits, ATreeOfShortBlocksTakesLittleMoreThanItsNodes) {
    auto attributes = letter_attributes();
    struct Case {
        std::string name;
        std::string page;
        std::size_t per_byte;  // the budget, about 15 % over what the page takes
    };
    const std::size_t size = std::size_t{1} << 20;
    const Case cases[] = {
        {"table rows", "<table>" + repeated("<tr><td>1<td>2\n", size / 15), 64},
        {"empty paragraphs", repeated("<p>", size / 3), 70},
        {"26 attributes", repeated("<br" + attributes + ">", size / 108), 45},
        {"10 bare attributes", repeated("<br a b c d e f g h i j>", size / 24), 84},
        {"one-letter lines", repeated("<p>x\n", size / 5), 77},
        {"re-opened elements",
         "<p>" + repeated("<b id=i>", 400) + "</p>" + repeated("<div>x</div>", size / 12), 122},
    };
    for (const auto& c : cases) {
        auto tree = web::html::Tree::parse(c.page, {}, c.per_byte * c.page.size());
        EXPECT_TRUE(tree) << c.name << ": " << tree.error().message();
    }
}

// Pages whose tree grows with their text, however large and however sloppy, are read.
TEST(Limits, FlatPagesAreReadWhateverTheirSize) {
    IN_CHILD_BELOW(1400);
    auto attributes = letter_attributes();
    struct Case {
        std::string name;
        std::string page;
        std::string starts;
    };
    const Case cases[] = {
        // End tags that may be left out.
        {"table", "<table>" + repeated("<tr><td>1<td>2\n", (std::size_t{10} << 20) / 15), "|"},
        {"paragraphs", repeated("<p>", (std::size_t{5} << 20) / 3) + "end", "end"},
        {"attributes", repeated("<br" + attributes + ">", (std::size_t{5} << 20) / 108) + "end",
         "end"},
        {"lines", repeated("<p>x\n", (std::size_t{1} << 20) / 5), "x"},
        // Formatting elements that repeat are re-opened at most three times over.
        {"reopened", "<p>" + repeated("<b id=i>", 400) + "</p>" + repeated("<div>x</div>", 200000),
         "******x******"},
    };
    for (const auto& c : cases) {
        auto out = Document({c.page, true}).render(Format::Markdown);
        ASSERT_TRUE(out) << c.name << ": " << out.error().message();
        EXPECT_THAT(out->substr(0, 100), StartsWith(c.starts)) << c.name;
    }
    report_peak();
}

TEST(Limits, SiblingSelectorsTakeLinearTime) {
    std::string page = "<ul><li class=x>first" + repeated("<li>item", 100000) + "</ul>";
    struct Case {
        std::string selector;
        std::size_t matches;
    };
    const Case cases[] = {
        {"li.x ~ li", 1},  // the first of them; the rest are inside it
        {"li:nth-child(2)", 1},
        {"li:nth-last-child(2)", 1},
        {"li:nth-of-type(2n+1)", 1},
        {"li + li:last-child", 1},
        {"ul > li ~ li:nth-last-of-type(1)", 1},
    };
    auto tree = web::html::Tree::parse(page).value();
    for (const auto& c : cases) {
        auto selector = web::html::Selector::parse(c.selector);
        ASSERT_TRUE(selector) << c.selector;
        web::html::Selector::Context context;
        std::size_t matched = 0;
        auto started = Clock::now();
        std::vector<const GumboNode*> stack{&tree.document()};
        while (!stack.empty()) {
            const GumboNode* node = stack.back();
            stack.pop_back();
            const GumboVector& all = web::html::children(*node);
            for (unsigned i = 0; i < all.length; ++i) {
                const auto* one = static_cast<const GumboNode*>(all.data[i]);
                if (!web::html::is_element(*one)) continue;
                if (selector->matches(*one, context)) ++matched;
                stack.push_back(one);
            }
        }
        EXPECT_GT(matched, 0u) << c.selector;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << c.selector;
    }
    // Siblings of one parent, as list items closed by the next are.
    auto started = Clock::now();
    std::string items = "<ul><li class=x>first</li>" + repeated("<li>item</li>", 100000) + "</ul>";
    for (std::string selector : {"li.x ~ li", "li:nth-child(2)", "li:nth-last-child(3)"}) {
        auto out = web::select::select(items, selector);
        ASSERT_TRUE(out) << selector;
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(web::select::select(items, "li:nth-child(3)").value(), "<li>item</li>");
    EXPECT_EQ(web::select::select(items, "li.x ~ li:nth-last-child(1)").value(), "<li>item</li>");
    // The language of an element is its own or its nearest ancestor's, found once for each.
    std::string languages = "<div lang=en-GB><p>a</p><p lang=fr>b<span>c</span></p></div>";
    EXPECT_EQ(web::select::select(languages, "p:lang(en)").value(), "<p>a</p>");
    EXPECT_EQ(web::select::select(languages, ":lang(fr)").value(),
              "<p lang=\"fr\">b<span>c</span></p>");
}

TEST(Limits, TheStopEndsParsingSelectingAndConverting) {
    std::string page = repeated("<div><p>words</p></div>", 200000);
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    web::html::Stop stop_now(Clock::now() + std::chrono::hours(1), std::chrono::seconds(30),
                             cancelled);
    EXPECT_EQ(Document({page, true}).render(Format::Markdown, stop_now).error().message(),
              "the call was cancelled");
    EXPECT_EQ(Document({page, true}).select("p", stop_now).error().message(),
              "the call was cancelled");
    web::html::Stop passed(Clock::now(), std::chrono::seconds(30), nullptr);
    EXPECT_THAT(Document({page, true}).render(Format::Text, passed).error().message(),
                StartsWith("the call was stopped after 30 s, since working through the page"));
    // Once parsed, selection and conversion stop too.
    auto tree = web::html::Tree::parse(page).value();
    EXPECT_EQ(web::html::markdown(tree, stop_now).error().message(), "the call was cancelled");
}

TEST(Limits, TheHeadingsOfAFailedSelectionAreCut) {
    std::string huge = "<h1>" + repeated("word ", 1000000) + "</h1>";
    std::string nested;
    for (int i = 0; i < 10; ++i)
        nested += "<section><h2>" + repeated("deep ", 80000);
    std::string many = repeated("<h3>same heading</h3>", 1000);
    struct Case {
        std::string page;
        std::string listed;
    };
    const Case cases[] = {
        {huge, "the headings of the page are: " + repeated("word ", 15) + "word…)"},
        {nested, "the headings of the page are: " + repeated("deep ", 15) + "deep…, "},
        {many, "the headings of the page include: " + repeated("same heading, ", 10) + "…)"},
    };
    for (const auto& c : cases) {
        auto out = web::select::select(c.page, "nothing here");
        ASSERT_FALSE(out);
        EXPECT_LT(out.error().message().size(), 1200u);
        EXPECT_THAT(out.error().message(), HasSubstr(c.listed));
    }
}

}  // namespace
