#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/web/src/convert/document.hpp"
#include "extensions/web/src/convert/mime.hpp"
#include "extensions/web/src/html/convert.hpp"
#include "extensions/web/src/html/nesting.hpp"
#include "extensions/web/tests/oracle.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;
using web::convert::Document;
using web::convert::file_type;
using web::convert::Format;
using namespace std::string_literals;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

TEST(FileType, FromTheDeclaredTypeOrTheMagicOfUndeclaredBodies) {
    struct Case {
        std::optional<std::string_view> type;
        std::string body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"image/png", "not a png at all", "image/png"},
        {"Image/PNG; q=1", "x", "image/png"},
        {"application/octet-stream", png, "image/png"},
        {std::nullopt, png, "image/png"},
        {"text/plain", png, std::nullopt},
        {std::nullopt, "\xFF\xD8\xFF", "image/jpeg"},
        {std::nullopt, "GIF89a....", "image/gif"},
        {std::nullopt, "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {std::nullopt, "RIFF\x10\0\0\0WAVE"s, std::nullopt},
        {"application/octet-stream", "%PDF-1.7", "application/pdf"},
        {std::nullopt, "%P", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_type(c.type, c.body), c.expected) << c.body;
}

TEST(Decoding, FollowsTheCharsetTheByteOrderMarkAndTheMetaPrescan) {
    struct Case {
        std::optional<std::string_view> type;
        std::string body;
        std::string text;
        bool html;
    };
    const Case cases[] = {
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "café", false},
        {"text/plain; charset=\"iso-8859-1\"", "caf\xE9", "café", false},
        {"text/plain; charset=windows-1252",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "café", false},
        {"text/plain; charset=nonsense", "caf\xC3\xA9", "café", false},
        {"text/plain; format=flowed; charset=koi8-r", "\xC1", "а", false},
        {"text/html", "<meta charset=shift_jis>\x82\xA0", "<meta charset=shift_jis>あ", true},
        {"text/html", "<meta charset=utf-16>\xC3\xA9", "<meta charset=utf-16>é", true},
        {"text/html; charset=latin1", "<meta charset=shift_jis>\xE9", "<meta charset=shift_jis>é",
         true},
        {"text/html", "\xFF\xFE<\0p\0>\0"s, "<p>", true},
        {"text/csv", "a,b", "a,b", false},
        {"image/svg+xml", "<svg/>", "<svg/>", false},
        {"application/ld+json", "{}", "{}", false},
        {std::nullopt, " \n<!DOCTYPE HTML><p>x", " \n<!DOCTYPE HTML><p>x", true},
        {std::nullopt, "<HTML>", "<HTML>", true},
        {std::nullopt, "plain words", "plain words", false},
    };
    for (const auto& c : cases) {
        auto document = Document::from(c.type, c.body);
        ASSERT_TRUE(document) << c.body << ": " << document.error().message();
        EXPECT_EQ(document->text, c.text);
        EXPECT_EQ(document->html, c.html) << c.body;
    }
    std::string late = "<html>" + std::string(1100, ' ') + "<meta charset=shift_jis>\x82\xA0";
    EXPECT_THAT(Document::from("text/html", late)->text, HasSubstr("\xEF\xBF\xBD"));
}

TEST(Decoding, RefusesWhatIsNotText) {
    EXPECT_EQ(Document::from(std::nullopt, std::string("a\0b", 3)).error().message(),
              "response is not text; use `saveTo` to save it to a file");
    EXPECT_EQ(Document::from(std::nullopt, "\xFF\xFE\x00"s).error().message(),
              "response is not text; use `saveTo` to save it to a file");
    EXPECT_EQ(Document::from("application/octet-stream", "abc").error().message(),
              "content type `application/octet-stream` is not text; use `saveTo` to save it to a "
              "file");
    // With a declared text type, bad bytes only leave U+FFFD.
    EXPECT_EQ(Document::from("text/plain", "a\xFF")->text, "a\xEF\xBF\xBD");
}

std::string markdown(const std::string& html) {
    return Document{html, true}.render(Format::Markdown).value();
}
std::string text(const std::string& html) {
    return Document{html, true}.render(Format::Text).value();
}

// Numeric references past the range of code points (past an int too) are U+FFFD in the text, the
// attributes and the HTML of a selection, which stay UTF-8.
TEST(Markdown, ReferencesPastTheCodePointsBecomeTheReplacementCharacter) {
    std::string page = "<p>a&#xCCCCCCCC b&#99999999999;c</p><a href=\"/x&#xCCCCCCCC\">l</a>";
    EXPECT_EQ(markdown(page), "a\uFFFD b\uFFFDc\n\n[l](/x\uFFFD)");
    EXPECT_EQ(text(page), "a\uFFFD b\uFFFDc\n\nl");
    auto doc = Document::from("text/html", page);
    ASSERT_TRUE(doc);
    auto selected = doc->select("a");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->text, "<a href=\"/x\uFFFD\">l</a>");
}

TEST(Markdown, LeavesOutTheTenDroppedElements) {
    std::string page = R"(<html><head><title>Secret title</title><style>p{}</style></head>
        <body><p>kept</p><script>var leak1</script><noscript>leak2</noscript>
        <template><p>leak3</p></template><svg><text>leak4</text></svg><canvas>leak5</canvas>
        <iframe src=x>leak6</iframe><object>leak7</object><embed src=y><p>end</p></body></html>)";
    auto md = markdown(page);
    EXPECT_EQ(md, "kept\n\nend");
    EXPECT_EQ(text(page), "kept\n\nend");
}

TEST(Markdown, WritesTheBlocksAndInlineMarkup) {
    struct Case {
        std::string html;
        std::string markdown;
    };
    const Case cases[] = {
        {"<h1>Title</h1><p>para <b>bold</b> and <i>it</i></p>",
         "# Title\n\npara **bold** and *it*"},
        {"<h3>  A <br> B </h3>", "### A B"},
        {"<ul><li>one</li><li>two<ul><li>deep</li></ul></li></ul>", "- one\n- two\n  - deep"},
        {"<ol start=3><li>c</li><li>d</li></ol>", "3. c\n4. d"},
        {"<pre><code class=\"language-cpp\">int x;\n  y();\n</code></pre>",
         "```cpp\nint x;\n  y();\n```"},
        {"<pre>a ``` b</pre>", "````\na ``` b\n````"},
        {"<p>use <code>a`b</code> here</p>", "use ``a`b`` here"},
        {"<a href=\"/x y\">link <b>here</b></a>", "[link **here**](</x y>)"},
        {"<img src=\"a.png\" alt=\"an [alt]\">", "![an \\[alt\\]](a.png)"},
        {"<img src=\"data:image/png;base64,AAAA\" alt=\"inline\">", "inline"},
        {"<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"},
        {"<table><tr><th>A</th><th>B</th></tr><tr><td>1|2</td><td>3</td></tr></table>",
         "| A | B |\n| --- | --- |\n| 1\\|2 | 3 |"},
        // A table that lays out blocks is written as its blocks, in reading order.
        {"<table><tr><td><h2>API</h2><pre>int f();</pre></td><td><ul><li>one</li></ul></td>"
         "</tr><tr><td>plain <b>text</b></td><td><p>para</p></td></tr></table>",
         "## API\n\n```\nint f();\n```\n\n- one\n\nplain **text**\n\npara"},
        {"<table><tr><td><div><p>deep</p></div></td></tr></table><table><tr><td>a</td></tr>"
         "</table>",
         "deep\n\n| a |\n| --- |"},
        {"<p>one<br>two</p>", "one\\\ntwo"},
        {"<p>  lots \n of\t space  </p>", "lots of space"},
        {"<p>*not* _em_ [x] `c` &lt;tag&gt;</p>", "\\*not\\* \\_em\\_ \\[x\\] \\`c\\` \\<tag>"},
        {"<p># not a heading</p><p>1. not a list</p><p>- nor this</p>",
         "\\# not a heading\n\n1\\. not a list\n\n\\- nor this"},
        {"<b> spaced </b>x<b></b>", "**spaced** x"},
        {"<b>a<p>b</p></b>", "**a**\n\n**b**"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markdown(c.html), c.markdown) << c.html;
}

TEST(Text, WrapsAtOneHundredTwentyCharactersButKeepsLongWordsWhole) {
    std::string words;
    for (int i = 0; i < 200; ++i)
        words += "wörd" + std::to_string(i) + " ";
    std::string long_word(300, 'x');
    std::string page = "<p>" + words + "</p><ul><li>" + words + "</li></ul><p>" + long_word +
                       " tail</p><pre>" + words +
                       "</pre><h2>Heading</h2><p><a href=x>plain</a></p>";
    auto out = text(page);
    std::size_t start = 0;
    int lines = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        std::string line = out.substr(start, end == std::string::npos ? end : end - start);
        std::size_t characters = 0;
        for (char c : line)
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (line != long_word) {
            EXPECT_LE(characters, 120u) << line;
        }
        ++lines;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_GT(lines, 20);
    EXPECT_THAT(out, HasSubstr("\n" + long_word + "\ntail\n"));
    EXPECT_THAT(out, HasSubstr("- wörd0 wörd1"));
    EXPECT_THAT(out, HasSubstr("\nHeading\n\nplain"));
    EXPECT_THAT(out, Not(HasSubstr("](")));
}

TEST(Nesting, DeepPagesAreCappedAndKeepTheirContent) {
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<div>";
    deep += "<p>inside</p><!-- <div> --><script>'<div>'</script>";
    for (int i = 0; i < 1000; ++i)
        deep += "</div>";
    deep += "<p>after</p>";
    std::string capped = web::html::cap_nesting(deep, 512);
    std::size_t opened = 0;
    for (std::size_t at = 0; (at = capped.find("<div>", at)) != std::string::npos; ++at)
        ++opened;
    // The 512 kept, and the two inside the comment and the script.
    EXPECT_EQ(opened, 514u);
    EXPECT_EQ(markdown(deep), "inside\n\nafter");
    // What the parser closes by itself does not pile up: a thousand unclosed links or
    // headings one after the other are all kept.
    std::string sloppy;
    for (int i = 0; i < 1000; ++i)
        sloppy += "<a href=#" + std::to_string(i) + ">l<h2>h";
    EXPECT_EQ(web::html::cap_nesting(sloppy, 512), sloppy);
    // Ruby text elements nest outside ruby, so they count.
    std::string ruby;
    for (int i = 0; i < 600; ++i)
        ruby += "<rt>";
    EXPECT_NE(web::html::cap_nesting(ruby, 512), ruby);
    // Formatting elements left open past the few a block re-opens end with their block, the
    // newest first; three equal ones count as the parser counts them.
    EXPECT_EQ(web::html::cap_nesting("<p><a href=1><b><i><u>x</p><p>y</p>", 512),
              "<p><a href=1><b><i><u>x</u></p><p>y</p>");
    EXPECT_EQ(web::html::cap_nesting("<p><i><i><i><i><i>x</p><b>y", 512),
              "<p><i><i><i><i><i>x</p><b>y");
    std::string long_class = "<p><b class=" + std::string(600, 'c') + ">x</p>y";
    EXPECT_EQ(web::html::cap_nesting(long_class, 512),
              "<p><b class=" + std::string(600, 'c') + ">x</b></p>y");
    // Within the cap, nothing changes.
    std::string shallow = "<ul><li><p>a<li>b</ul><div><br><img src=x></div>";
    EXPECT_EQ(web::html::cap_nesting(shallow, 2), shallow);
}

TEST(Nesting, AMillionNestedDivisionsConvert) {
    std::string deep;
    deep.reserve(5 << 20);
    for (int i = 0; i < 1000000; ++i)
        deep += "<div>";
    deep += "deepest words";
    auto md = markdown(deep);
    EXPECT_EQ(md, "deepest words");
}

TEST(Markdown, RealPagesHoldNoScriptsOrHead) {
    auto page =
        web_test::read_file("/usr/share/doc/shared-mime-info/shared-mime-info-spec.html/x34.html");
    if (page.empty()) GTEST_SKIP() << "shared-mime-info's documentation is missing";
    auto md = markdown(page);
    EXPECT_THAT(md, HasSubstr("Recommended checking order"));
    EXPECT_THAT(md, Not(HasSubstr("<title")));
    EXPECT_THAT(md, HasSubstr("\n## 2.1. Directory layout\n"));
}

// The API pages of libxslt lay their blocks out in tables: every heading, code block and list
// item comes through.
TEST(Markdown, LayoutTablesOfRealPagesKeepTheirBlocks) {
    auto page = web_test::read_file("/usr/share/doc/libxslt1-dev/html/html/libxslt-xslt.html");
    if (page.empty()) GTEST_SKIP() << "libxslt's documentation is missing";
    auto md = markdown(page);
    std::size_t headings = 0, fences = 0, items = 0, longest = 0;
    for (std::size_t start = 0; start < md.size();) {
        std::size_t end = std::min(md.find('\n', start), md.size());
        std::string_view line(md.data() + start, end - start);
        if (line.starts_with("# ") || line.starts_with("##")) ++headings;
        if (line.starts_with("```")) ++fences;
        if (line.starts_with("- ")) ++items;
        longest = std::max(longest, line.size());
        start = end + 1;
    }
    EXPECT_EQ(headings, 11u) << md;
    EXPECT_EQ(fences, 28u) << md;
    EXPECT_EQ(items, 22u) << md;
    EXPECT_LT(longest, 400u) << md;
}

}  // namespace
