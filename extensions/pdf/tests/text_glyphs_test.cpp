// Words, lines and shapes collected from pages that mutool draws from exact content streams.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/text/normalize.hpp"
#include "extensions/pdf/src/text/reader.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"

namespace pdf::text {
namespace {

using pdf::testing::drawn;
using pdf::testing::image_header;
using pdf::testing::shapes;
using ::testing::ElementsAre;

// Joins no lines, so a test sees exactly where the reader broke them.
std::vector<std::string> texts(const PageText& page) {
    std::vector<std::string> out;
    for (const Line& line : page.lines)
        out.push_back(line.text());
    return out;
}

TEST(GlyphsTest, TextFilledThenStrokedIsTakenOnceAndInvisibleTextIsTaken) {
    auto page = drawn(
        "BT /F1 10 Tf 2 Tr 20 300 Td (Twice) Tj ET\n"
        "BT /F1 10 Tf 3 Tr 20 250 Td (Ghost) Tj ET\n"
        "BT /F1 10 Tf 1 Tr 20 200 Td (Outline) Tj ET");
    EXPECT_THAT(texts(page), ElementsAre("Twice", "Ghost", "Outline"));
    // Mode 2 paints the text twice, as fill and as stroke. Five glyphs for five letters show that
    // the second pass was not added.
    EXPECT_EQ(page.lines[0].words[0].glyphs.size(), 5u);
    EXPECT_DOUBLE_EQ(page.lines[0].origin.x, 20);
    // Page space counts down from the top: the baseline at 300 on a 400-point page lies at 100.
    EXPECT_DOUBLE_EQ(page.lines[0].origin.y, 100);
    EXPECT_DOUBLE_EQ(page.lines[0].size, 10);
}

TEST(GlyphsTest, NormalizesLigaturesSoftHyphensBulletsAndControls) {
    // A soft hyphen becomes a visible hyphen. The last line also turns the private-use code U+F0B7
    // into a bullet and drops the tab, the newline and the other control characters, while the
    // plain space stays.
    EXPECT_EQ(normalize("\uFB01ne co\u00ADop"), "fine co-op");
    EXPECT_EQ(normalize("\uFB00\uFB02\uFB03\uFB04\uFB05\uFB06"),
              "fffl"
              "ffifflstst");
    EXPECT_EQ(normalize("\uF0B7 a\tb\n\x7F\u0085c"), "\u2022 abc");
}

// A Helvetica whose codes 1 and 2 draw the fi ligature and a soft hyphen.
std::string ligature_pdf() {
    testing::Builder builder;
    // The /ToUnicode map is what sends code 1 to U+FB01 and code 2 to U+00AD, so the reader
    // receives the characters that it has to normalize.
    int cmap = builder.add(testing::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /L def "
        "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <01> <FB01> "
        "<02> <00AD> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"));
    int font = builder.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [1 /fi /hyphen] >> /ToUnicode {} 0 R >>",
        cmap));
    // These are C++ octal escapes, so the content stream holds the raw bytes 1 and 2 rather than
    // backslash sequences.
    int content =
        builder.add(testing::stream("", "BT /F1 10 Tf 20 300 Td (\001ne co\002op) Tj ET"));
    builder.page_entries(
        0, fmt::format("/Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R", font, content));
    return builder.build();
}

TEST(GlyphsTest, LigatureGlyphReadsAsItsLettersAndSoftHyphenAsHyphen) {
    testing::Workspace workspace;
    workspace.write("l.pdf", ligature_pdf());
    auto document = document::Document::open(workspace.context(), "l.pdf", {});
    ASSERT_TRUE(document) << document.error();
    using namespace std::chrono_literals;
    auto page = TextReader::create(limit::Deadline(limit::Clock::now(), 60s)).page(*document, 0);
    ASSERT_THAT(texts(page), ElementsAre("fine co-op"));
    const Word& fine = page.lines[0].words[0];
    // The word has four letters but three glyphs: the ligature covers bytes 0 to 2, n 2 to 3 and e
    // 3 to 4. Code that maps text back to boxes depends on these ranges.
    ASSERT_EQ(fine.glyphs.size(), 3u);
    EXPECT_EQ(fine.glyphs[0].start, 0u);
    EXPECT_EQ(fine.glyphs[0].end, 2u);  // one glyph for "fi"
    EXPECT_EQ(fine.glyphs[2].end, 4u);
}

TEST(GlyphsTest, WordsBreakAtSpacesAndGapsOfMoreThanAnEighthOfAnEm) {
    struct Case {
        const char* run;
        std::vector<std::string> words;
        double gap;  // of the last word
    };
    // Numbers in a TJ array are thousandths of an em and are subtracted, so -200 opens a gap of
    // 0.2. The limit is 0.125, which 0.1 stays below. Helvetica's space is 278 wide, so 278
    // cancels it exactly.
    std::vector<Case> cases = {
        {"[(a) -100 (b)]", {"ab"}, 0},
        {"[(a) -200 (b)]", {"a", "b"}, 0.2},
        // The space's own advance is taken back: no gap, but still a break.
        {"[(a ) 278 (b)]", {"a", "b"}, 0},
        {"[(a) -300 (b)]", {"a", "b"}, 0.3},
    };
    for (const auto& c : cases) {
        auto page = drawn(fmt::format("BT /F1 10 Tf 20 300 Td {} TJ ET", c.run));
        ASSERT_EQ(page.lines.size(), 1u) << c.run;
        std::vector<std::string> words;
        for (const Word& word : page.lines[0].words)
            words.push_back(word.text);
        EXPECT_EQ(words, c.words) << c.run;
        EXPECT_NEAR(page.lines[0].words.back().gap, c.gap, 1e-4) << c.run;
    }
    // A space drawn as a run of its own breaks the word too.
    auto page = drawn(
        "BT /F1 10 Tf 20 300 Td (a) Tj ET BT /F1 10 Tf 0 Tr 25.56 300 Td ( ) Tj ET "
        "BT /F1 10 Tf 25.56 300 Td (b) Tj ET");
    // The a is 5.56 points wide at this size, so 25.56 is where it ends. The b starts at the same
    // point as the space, and only the space itself can separate the words.
    EXPECT_THAT(texts(page), ElementsAre("a b"));
}

TEST(GlyphsTest, LinesTakeGlyphsWithinHalfASizeOfTheBaselineAndDropTinyOnes) {
    // A rise of 5 at size 10 is exactly half a size and still belongs to the line; 5.5 does not.
    EXPECT_THAT(texts(drawn("BT /F1 10 Tf 20 300 Td (x) Tj 5 Ts (2) Tj ET")), ElementsAre("x2"));
    EXPECT_THAT(texts(drawn("BT /F1 10 Tf 20 300 Td (x) Tj 5.5 Ts (2) Tj ET")),
                ElementsAre("x", "2"));
    // Backwards by more than half a size starts a line; by less, it does not.
    EXPECT_THAT(texts(drawn("BT /F1 10 Tf 20 300 Td (ab) Tj -20 0 Td (c) Tj ET")),
                ElementsAre("ab", "c"));
    EXPECT_EQ(drawn("BT /F1 10 Tf 20 300 Td (ab) Tj 8 0 Td (c) Tj ET").lines.size(), 1u);
    // The smallest size kept is 0.1 of a point, so 0.09 yields no line at all.
    EXPECT_TRUE(drawn("BT /F1 0.09 Tf 20 300 Td (tiny) Tj ET").lines.empty());
    EXPECT_EQ(texts(drawn("BT /F1 0.1 Tf 20 300 Td (tiny) Tj ET")).size(), 1u);
    EXPECT_TRUE(drawn("").lines.empty());
}

TEST(GlyphsTest, SpacingAccentsOverALetterBecomeItsCombiningMark) {
    // Letters with a precomposed form come out as one code point, such as é, while z with a macron
    // keeps a separate combining mark. The order of drawing must not matter: in the first two
    // cases the accent comes before its letter, in the later ones after it.
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        // As TeX sets `\bar z`: the macron first, on the letter's baseline, the letter after it.
        {"BT /F1 12 Tf 26.5 300 Td (\\257) Tj ET BT /F1 12 Tf 24 300 Td (z = 1) Tj ET",
         {"z\u0304 = 1"}},
        {"BT /F1 12 Tf 4.3 300 Td (x + ) Tj ET BT /F1 12 Tf 26.5 300 Td (\\257) Tj ET "
         "BT /F1 12 Tf 24 300 Td (z) Tj ET",
         {"x +", "z\u0304"}},
        // Raised over the letter, drawn after it; composed where a precomposed form exists.
        {"BT /F1 12 Tf 40 300 Td (e) Tj ET BT /F1 12 Tf 41.5 308 Td (\\264) Tj ET", {"\u00E9"}},
        {"BT /F1 12 Tf 20 300 Td (Mull) Tj ET BT /F1 12 Tf 31.3 307 Td (\\250) Tj ET",
         {"M\u00FCll"}},
        {"BT /F1 12 Tf 20 300 Td (a) Tj ET BT /F1 12 Tf 21 307 Td (\\210) Tj ET", {"\u00E2"}},
        {"BT /F1 12 Tf 20 300 Td (n) Tj ET BT /F1 12 Tf 21 307 Td (\\230) Tj ET", {"\u00F1"}},
        {"BT /F1 12 Tf 20 300 Td (o) Tj ET BT /F1 12 Tf 21.5 307 Td (`) Tj ET", {"\u00F2"}},
        // Away from any letter, or over a digit, the accent stays where it is.
        {"BT /F1 12 Tf 20 300 Td (e) Tj ET BT /F1 12 Tf 200 308 Td (\\264) Tj ET", {"e", "\u00B4"}},
        {"BT /F1 12 Tf 20 300 Td (e) Tj ET BT /F1 12 Tf 21.5 330 Td (\\264) Tj ET",
         {"e", "\u00B4"}},
        {"BT /F1 12 Tf 20 300 Td (1) Tj ET BT /F1 12 Tf 21.5 308 Td (\\257) Tj ET",
         {"1", "\u00AF"}},
    };
    for (const auto& c : cases) {
        auto page = drawn(c.content);
        EXPECT_EQ(texts(page), c.lines) << c.content;
    }

    // pdftotext reads the TeX arrangement the same way.
    testing::Workspace workspace;
    auto file = workspace.write(
        "accent.pdf", testing::created({fmt::format(
                          "%%MediaBox 0 0 400 400\n%%Font F1 Helvetica\n{}\n", cases[0].content)}));
    // `cases[0]` is used by index here and `cases[3]` below, so new cases belong at the end of the
    // list.
    EXPECT_EQ(testing::run("pdftotext -q " + testing::quoted(file) + " -"), "z\u0304 = 1\n\n\f");

    // The letters after the accented one keep their boxes in the search text.
    auto flow = drawn(cases[3].content).flow();
    ASSERT_EQ(flow.text, "M\u00FCll");
    // The ü takes two bytes, so `ll` starts at byte 3. At size 12, M is about 10 points wide and u
    // about 6.7, which puts the first l near 36.7; a box below 36 would belong to the ü.
    auto ll = flow.bounds(flow.text.find("ll"), flow.text.size());
    ASSERT_TRUE(ll);
    EXPECT_GT(ll->x0, 36);
}

TEST(GlyphsTest, LinesSplitAtAColumnGapWithThreeWideWordsOnEachSide) {
    // The -1500 opens 1.5 em, or 15 points, between three words on each side, which is enough to
    // split the line.
    auto split = drawn(
        "BT /F1 10 Tf 20 300 Td [(alphabet betamax gammaray) -1500 (deltaforce epsilonic "
        "zetajones)] TJ ET",
        500);
    ASSERT_THAT(texts(split),
                ElementsAre("alphabet betamax gammaray", "deltaforce epsilonic zetajones"));
    const Line& head = split.lines[0];
    const Line& tail = split.lines[1];
    // Both halves are measured anew after the split: the first ends at its own last word, and the
    // second gets its origin at its first word, whose gap is cleared.
    EXPECT_NEAR(head.end, head.words.back().bounds.x1 - 20, 1e-9);
    EXPECT_EQ(tail.words[0].gap, 0);
    EXPECT_NEAR(tail.origin.x, tail.words[0].bounds.x0, 1e-9);
    EXPECT_NEAR(tail.origin.x + tail.end, tail.words.back().bounds.x1, 1e-4);

    auto whole = drawn(
        "BT /F1 10 Tf 20 300 Td [(alphabet betamax) -1500 (deltaforce epsilonic zetajones)] TJ ET",
        500);
    EXPECT_EQ(whole.lines.size(), 1u);
    // With two words on the left the same gap does not split the line, and its text marks the wide
    // gap with a tab.
    EXPECT_EQ(whole.lines[0].text(), "alphabet betamax\tdeltaforce epsilonic zetajones");
}

// A page that ghostscript makes of PostScript: a Type 3 font whose glyphs are 0.55 em wide and
// drawn as squares, then Helvetica.
std::string type3_pdf(const testing::Workspace& workspace) {
    // The font's procedure drops its two arguments, so every code, the space included, advances
    // 550 units and is drawn by the same commands. The box passed to `setcachedevice` is 500 units
    // wide, narrower than the advance.
    auto ps = workspace.write("t3.ps", R"(%!PS
<< /PageSize [300 200] >> setpagedevice
/T3dict 8 dict def
T3dict begin
 /FontType 3 def
 /FontMatrix [0.001 0 0 0.001 0 0] def
 /FontBBox [0 0 550 550] def
 /Encoding StandardEncoding def
 /BuildChar { pop pop 550 0 0 0 500 500 setcachedevice
   0 0 moveto 500 0 lineto 500 500 lineto closepath fill } def
end
/Squares T3dict definefont pop
/Squares findfont 10 scalefont setfont
20 100 moveto (ab cd) show
/Helvetica findfont 10 scalefont setfont
20 50 moveto (plain text) show
showpage
)");
    auto pdf = workspace.root() / "t3.pdf";
    testing::run(fmt::format("ps2pdf {} {}", testing::quoted(ps), testing::quoted(pdf)));
    return "t3.pdf";
}

PageText first_page(const testing::Workspace& workspace, const std::string& name) {
    auto document = document::Document::open(workspace.context(), name, {});
    EXPECT_TRUE(document) << (document ? "" : document.error());
    // After a failed open the page is empty, so the line checks of the caller fail instead of
    // reading a missing document.
    if (!document) return {};
    using namespace std::chrono_literals;
    return TextReader::create(limit::Deadline(limit::Clock::now(), 60s)).page(*document, 0);
}

TEST(GlyphsTest, Type3GlyphsAdvanceHalfAnEm) {
    testing::Workspace workspace;
    auto page = first_page(workspace, type3_pdf(workspace));
    ASSERT_THAT(texts(page), ElementsAre("ab cd", "plain text"));
    // The boxes are 5 points wide at size 10, although the font advances by 5.5.
    for (const auto& glyph : page.lines[0].words[0].glyphs)
        EXPECT_NEAR(glyph.bounds.width(), 5, 1e-4);
    // In points from the line's start, b begins at 5.5 and its box ends at 10.5. With the advances
    // of b and the space, c begins at 16.5, so the gap is 6 points, or 0.6 of the size.
    EXPECT_NEAR(page.lines[0].words[1].gap, 0.6, 1e-4);  // 0.05 em, a space and 0.05 em
    EXPECT_NEAR(page.lines[1].words[0].glyphs[0].bounds.width(), 5.56, 1e-4);
}

TEST(GlyphsTest, PageSpaceIsThePageAsDisplayed) {
    testing::Workspace workspace;
    auto name = type3_pdf(workspace);
    testing::run(fmt::format("qpdf --rotate=+90 {} {}", testing::quoted(workspace.root() / name),
                             testing::quoted(workspace.root() / "rotated.pdf")));
    auto page = first_page(workspace, "rotated.pdf");
    // The page was 300 × 200 before the quarter turn. A point x from the left and y from the
    // bottom lands y from the left and x from the top, so the text at (20, 50) starts at (50, 20)
    // and runs downwards.
    EXPECT_EQ(page.width, 200);
    EXPECT_EQ(page.height, 300);
    ASSERT_EQ(page.lines.size(), 2u);
    const Line& plain = page.lines[1];
    EXPECT_NEAR(plain.direction.x, 0, 1e-6);
    EXPECT_NEAR(plain.direction.y, 1, 1e-6);
    EXPECT_NEAR(plain.origin.x, 50, 1e-4);  // as mutool's characters place it
    EXPECT_NEAR(plain.origin.y, 20, 1e-4);
    EXPECT_FALSE(plain.horizontal());
}

TEST(ShapesTest, BackgroundsAndRulesAreLeftOutWhileThinImagesAreKept) {
    auto found = shapes(
        "0 0 400 400 re f\n"                        // the page's background
        "20 200 300 1 re f\n"                       // a rule
        "20 100 300 40 re S\n"                      // a frame
        "q 300 0 0 2 20 50 cm /Im1 Do Q\n"          // a 2-point-high image
        "20 300 m 100 380 l 180 300 l f\n"          // a triangle
        "q 1 0.5 0 1 0 0 cm 50 250 40 20 re f Q\n"  // a skewed rectangle
        "30 150 40 30 re f\n",
        400, 400, image_header());
    // Three of the seven are left out: the background, the rule and the stroked frame. The image
    // is as flat as a rule but stays because it is an image. The skewed rectangle is no longer
    // aligned with the axes, so it counts as a path.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].kind, Shape::Kind::Image);
    EXPECT_EQ(found[0].bounds, (PageRect{20, 348, 320, 350}));
    EXPECT_EQ(found[1].kind, Shape::Kind::Path);
    EXPECT_EQ(found[1].bounds, (PageRect{20, 20, 180, 100}));
    EXPECT_EQ(found[2].kind, Shape::Kind::Path);
    EXPECT_EQ(found[3].kind, Shape::Kind::Rectangle);
    // The rectangle spans 150 to 180 from the bottom, which is 220 to 250 from the top.
    EXPECT_EQ(found[3].bounds, (PageRect{30, 220, 70, 250}));
}

TEST(ShapesTest, ClipsCutShapesAndEveryClipIsPoppedOnce) {
    auto found = shapes(
        "q 0 0 100 100 re W n 50 50 100 100 re f Q\n"                         // cut to 50..100
        "q BT /F1 10 Tf 7 Tr 20 300 Td (clip) Tj ET 0 0 400 400 re f Q\n"     // text clip
        "q 200 0 100 100 re W n q 0 0 10 10 re W n Q 150 0 100 100 re f Q\n"  // nested
        "20 200 60 60 re f\n",
        400, 400);
    // The page-wide fill in the second group would be dropped as a background if it were not cut
    // to the word first.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].bounds, (PageRect{50, 300, 100, 350}));
    EXPECT_LT(found[1].bounds.width(), 40);  // the box of the word "clip"
    // The inner clip ends with its Q, so only the outer one from x 200 still cuts the fill of 150
    // to 250. Popping too few clips would lose this shape, and popping too many would start it at
    // 150.
    EXPECT_EQ(found[2].bounds, (PageRect{200, 300, 250, 400}));
    EXPECT_EQ(found[3].bounds, (PageRect{20, 140, 80, 200}));  // no clip left
}

// Twelve table cells, each 100 × 20 with a line of text.
std::string table(bool with_image) {
    // Rows go down from y 300 and columns right from x 20, so the cells cover 20 to 420 across and
    // 260 to 320 from the bottom. Text sits in each cell, with its baseline 5 points above the
    // cell's lower edge.
    std::string content;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            double x = 20 + 100 * column;
            double y = 300 - 20 * row;
            content += fmt::format(
                "0.9 g {} {} 100 20 re f 0 g BT /F1 12 Tf {} {} Td "
                "(cellcellcellcell) Tj ET\n",
                x, y, x + 2, y + 5);
        }
    }
    // The image lies inside the second cell of the top row, so adding it does not extend the area
    // of the group.
    if (with_image) content += "q 30 0 0 15 150 305 cm /Im1 Do Q\n";
    return content;
}

TEST(PicturesTest, CellBackgroundsUnderTextAreAPictureOnlyWithAnImage) {
    EXPECT_TRUE(drawn(table(false), 440, 400).pictures.empty());
    auto page = drawn(table(true), 440, 400, image_header());
    ASSERT_EQ(page.pictures.size(), 1u);
    // One small image makes the whole table a picture: 260 to 320 from the bottom is 80 to 140
    // from the top, the full extent of the cells and not just the image.
    EXPECT_EQ(page.pictures[0], (PageRect{20, 80, 420, 140}));
}

TEST(PicturesTest, SmallAndNarrowGroupsAreNoPictures) {
    auto header = image_header();
    // The first image is tall but 10 points wide; the second is square but 30 points on a side.
    // The 100-point image at the end shows that a single image of sufficient size is enough.
    EXPECT_TRUE(drawn("q 10 0 0 300 20 20 cm /Im1 Do Q", 400, 400, header).pictures.empty());
    EXPECT_TRUE(drawn("q 30 0 0 30 20 20 cm /Im1 Do Q", 400, 400, header).pictures.empty());
    // Two rectangles without an image are no picture; two paths with a third shape are.
    EXPECT_TRUE(drawn("20 20 100 100 re f 130 20 100 100 re f").pictures.empty());
    // The two triangles and the rectangle stand 5 points apart and come back as one picture, so
    // shapes need not touch to be grouped.
    EXPECT_EQ(drawn("20 20 m 120 20 l 70 120 l f 125 20 m 225 20 l 175 120 l f 230 20 100 100 "
                    "re f")
                  .pictures.size(),
              1u);
    EXPECT_EQ(drawn("q 100 0 0 100 20 20 cm /Im1 Do Q", 400, 400, header).pictures,
              (std::vector<PageRect>{{20, 280, 120, 380}}));
}

TEST(PicturesTest, OfMoreThanFiftyTheTopmostFiftyRemain) {
    // 64 images of 110 points, 26 apart: no two share a cell of the grid.
    std::string content;
    // The step of 136 is the width of 110 and the space of 26; with margins of 13 the eight
    // columns fill 1088 exactly. Rows are drawn from the bottom up, so keeping the first fifty as
    // drawn would keep the wrong ones.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column)
            content += fmt::format("q 110 0 0 110 {} {} cm /Im1 Do Q\n", 13 + 136 * column,
                                   13 + 136 * row);
    }
    auto page = drawn(content, 1088, 1088, image_header());
    ASSERT_EQ(page.pictures.size(), 50u);
    EXPECT_EQ(page.pictures.front(), (PageRect{13, 13, 123, 123}));
    // Fifty pictures are six full rows of eight and two more. The seventh row from the top starts
    // at 13 + 6 × 136 = 829, and its first two columns at 13 and 149.
    EXPECT_EQ(page.pictures[48], (PageRect{13, 829, 123, 939}));
    EXPECT_EQ(page.pictures[49], (PageRect{149, 829, 259, 939}));
}

}  // namespace
}  // namespace pdf::text
