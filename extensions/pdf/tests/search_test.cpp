/*
 * Runs the search tool end to end on small PDFs that each test writes as `doc.pdf` into its own
 * workspace, then checks the JSON it reports. The fixture adds the path to the arguments, calls
 * the tool and keeps both the raw call and its parsed result, while `failure` is for calls that
 * must be refused. Expected counts and regions follow from the exact text and coordinates drawn,
 * so changing a page's words or positions changes the numbers below it. Match offsets and page
 * numbers count from 1, and regions are fractions of the page.
 */
#include "extensions/pdf/src/tools/search.hpp"
#include "extensions/pdf/src/tools/read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools::search {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pdf::testing::call;
using pdf::testing::Workspace;

// A 400 × 400 page with one text line per entry, 20 points apart from the top.
std::string page(const std::vector<std::string>& lines, double x = 20) {
    // The lines go unescaped into PDF string literals, so parentheses in them must balance, as in
    // `(net)`. Baselines run 370, 350, 330 and so on; the nineteenth entry stands at 10 and a
    // twentieth would fall below the page.
    std::string content = "%%MediaBox 0 0 400 400\n%%Font F1 Helvetica\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        content += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x, 370 - 20.0 * i, lines[i]);
    return content;
}

// `result` stays a null JSON value when the call failed; `called` is kept for what the JSON lacks,
// such as the short meta text.
struct Searched {
    testing::Called called;
    json result;
};

class SearchTest : public ::testing::Test {
  protected:
    void write(const std::vector<std::string>& pages) {
        workspace.write("doc.pdf", testing::created(pages));
    }
    // A failed call has no JSON to parse, so null is returned instead. Indexing that null gives
    // null again, which makes the caller's comparison fail rather than throw. `result` has to be
    // computed before `called` is moved from.
    Searched search(json arguments) {
        arguments["path"] = "doc.pdf";
        auto called = call(&Search::run, workspace.context(), arguments);
        auto result = called.failure().empty() ? called.json() : json();
        return {std::move(called), std::move(result)};
    }
    // An empty string means that the call succeeded, so a case that should have been refused shows
    // up as a mismatch with its expected message.
    std::string failure(json arguments) {
        arguments["path"] = "doc.pdf";
        return call(&Search::run, workspace.context(), arguments).failure();
    }

    Workspace workspace;
};

TEST_F(SearchTest, LiteralWordsMatchAcrossALineBreakAndEmptyMatchesAreSkipped) {
    write({page({"the total", "amount due (net)"}), page({"nothing here"})});
    // The two spaces of the pattern match the single line break between `total` and `amount`, and
    // the reported text has one space. `literal` is passed as the string "true" here and as a
    // boolean further down; both forms must work.
    auto found = search({{"pattern", "total  amount"}, {"literal", "true"}}).result;
    ASSERT_EQ(found["total"], 1);
    auto match = found["matches"][0];
    EXPECT_EQ(match["page"], 1);
    EXPECT_EQ(match["text"], "total amount");
    EXPECT_EQ(match["context"], "the total amount due (net)");
    // The first baseline lies 30 points below the top of the 400-point page, at 0.075 of its
    // height, so a box rising from there still starts below 0.05.
    EXPECT_TRUE(match["region"]["y"].get<double>() > 0.05);
    EXPECT_EQ(found["message"], "Found 1 match on 1 page of `doc.pdf`.");
    EXPECT_EQ(found["offset"], 1);
    EXPECT_FALSE(found.contains("nextOffset"));
    EXPECT_EQ(search({{"pattern", "(net)"}, {"literal", true}}).result["total"], 1);

    // `x*` can match the empty string anywhere but the pages hold no x, so a total of 0 shows that
    // empty matches are not counted. `e*` then counts the real ones: one each in the, due and net,
    // and two in here.
    auto empty = search({{"pattern", "x*"}}).result;
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(search({{"pattern", "e*"}}).result["total"], 5);
}

TEST_F(SearchTest, AWindowOfTheMatches) {
    // Four lines of 13 words make the 52 matches that the messages count.
    std::vector<std::string> lines(
        4, "word word word word word word word word word word word word word");
    write({page(lines)});
    auto first = search({{"pattern", "word"}, {"limit", "20"}});
    EXPECT_EQ(first.result["matches"].size(), 20u);
    EXPECT_EQ(first.result["nextOffset"], 21);
    EXPECT_EQ(first.result["message"],
              "Found 52 matches on 1 page of `doc.pdf`. Showing matches 1-20 of 52; use offset=21 "
              "to continue.");
    EXPECT_EQ(first.called.meta(), "52 matches on 1 page");

    // Offset 51 is the second to last match, so two are left and no `nextOffset` is given. With
    // the whole document searched, offset 60 can't be reached by going on and is an error.
    auto tail = search({{"pattern", "word"}, {"offset", 51}}).result;
    EXPECT_EQ(tail["matches"].size(), 2u);
    EXPECT_FALSE(tail.contains("nextOffset"));
    EXPECT_TRUE(tail["message"].get<std::string>().ends_with(" Showing matches 51-52 of 52."));
    EXPECT_EQ(failure({{"pattern", "word"}, {"offset", 60}}),
              "offset 60 is past the end of the 52 matches");
}

TEST_F(SearchTest, AnOffsetPastTheMatchesSoFarIsNoFailureWhenPagesRemain) {
    write({page({"word word word"}), page({"word"}), page({"word"})});
    // Half the limit has passed: only the first page is searched.
    limit::Deadline late(limit::Clock::now() - 31s, 60s);
    // The tool is called directly because this test has to pass its own deadline. Page 1 holds 3
    // matches, fewer than the offset of 10, but pages 2 and 3 might hold more, so the answer is an
    // empty window with advice to continue.
    auto value = Search::run(workspace.context(),
                             {{"path", "doc.pdf"}, {"pattern", "word"}, {"offset", 10}}, late);
    ASSERT_TRUE(value) << value.error();
    auto result = std::get<core::session::Content::Json>(value->contents.at(0).kind).value;
    EXPECT_EQ(result["total"], 3);
    EXPECT_TRUE(result["matches"].empty());
    EXPECT_FALSE(result.contains("nextOffset"));
    EXPECT_EQ(result["message"],
              "Found 3 matches on 1 page of `doc.pdf`. Stopped before page 2 since searching took "
              "long; search pages=\"2-3\" to continue.");
}

TEST_F(SearchTest, HintsWhenNothingMatches) {
    write({page({"some text"})});
    // The regular expression hint needs a pattern with special characters and `literal` unset; the
    // case hint needs a letter and `ignoreCase` unset. `(zzz)` earns both, `Zz-9` the second,
    // `1234` neither.
    struct Case {
        json arguments;
        std::string message;
    } cases[] = {
        {{{"pattern", "(zzz)"}},
         "No text matches `(zzz)` in `doc.pdf`. The pattern is a regular expression; set "
         "`literal` to search for it as plain text. Set `ignoreCase` to match letters regardless "
         "of their case."},
        {{{"pattern", "(zzz)"}, {"literal", true}, {"ignoreCase", true}},
         "No text matches `(zzz)` in `doc.pdf`."},
        {{{"pattern", "Zz-9"}},
         "No text matches `Zz-9` in `doc.pdf`. Set `ignoreCase` to match letters regardless of "
         "their case."},
        {{{"pattern", "1234"}}, "No text matches `1234` in `doc.pdf`."},
    };
    for (const auto& c : cases) {
        auto searched = search(c.arguments);
        EXPECT_EQ(searched.result["message"], c.message) << c.arguments.dump();
        EXPECT_EQ(searched.called.meta(), "no matches");
    }
}

TEST_F(SearchTest, LongMatchesAreCutAndEdgesHaveRegions) {
    std::string long_word(250, 'q');
    // The 250 letters run far beyond the right edge, yet they are matched as one word and cut to
    // 200 characters and an ellipsis. The second page starts its word at 399.9 of 400, which is
    // 0.99975 of the width and comes out as 1.0; the width is 0.001 rather than zero.
    write({page({long_word}, 5), page({"edge"}, 399.9)});
    auto cut = search({{"pattern", "q+"}}).result["matches"][0];
    EXPECT_EQ(cut["text"], std::string(200, 'q') + "\u2026");
    EXPECT_EQ(cut["context"], std::string(200, 'q') + "\u2026");

    auto edge = search({{"pattern", "edge"}}).result;
    ASSERT_EQ(edge["total"], 1) << edge.dump();
    EXPECT_EQ(edge["matches"][0]["region"]["x"], 1.0);
    EXPECT_EQ(edge["matches"][0]["region"]["width"], 0.001);
}

TEST_F(SearchTest, WordsOfScriptsWithoutSpacesMatchAcrossALineBreak) {
    // Helvetica whose codes A to J read as Japanese and Chinese characters.
    testing::Builder builder(1);
    // The codes of `ABC`, `DEFGH` and `IJ` are set on three lines, so the first word searched for
    // below is B to E, across lines one and two, and the second is F to J, across lines two and
    // three.
    int cmap = builder.add(testing::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "10 beginbfchar <41> <79C1> <42> <306B> <43> <3064> <44> <3044> <45> <3066>\n"
        "<46> <540C> <47> <80DE> <48> <306E> <49> <7CBE> <4A> <795E> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n"));
    int cjk = builder.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode {} 0 R >>", cmap));
    int latin = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    int content = builder.add(
        testing::stream("",
                        "BT /F1 12 Tf 20 300 Td (ABC) Tj 0 -14 Td (DEFGH) Tj 0 -14 Td (IJ) Tj "
                        "/F2 12 Tf 0 -14 Td (Tokyo) Tj ET"));
    builder.page_entries(0, fmt::format("/MediaBox [0 0 400 400] /Resources << /Font << /F1 {} 0 "
                                        "R /F2 {} 0 R >> >> /Contents {} 0 R",
                                        cjk, latin, content));
    workspace.write("doc.pdf", builder.build());

    for (const char* word : {"\u306B\u3064\u3044\u3066", "\u540C\u80DE\u306E\u7CBE\u795E"}) {
        auto found = search({{"pattern", word}, {"literal", true}}).result;
        ASSERT_EQ(found["total"], 1) << word << found.dump();
        // One 12-point line is about 0.03 of the page height; two baselines 14 points apart bring
        // the region above 0.05.
        EXPECT_EQ(found["matches"][0]["text"], word);
        // The region covers both lines.
        EXPECT_GT(found["matches"][0]["region"]["height"].get<double>(), 0.05);
    }
    // A break before a word of spaced script stays a break.
    EXPECT_EQ(search({{"pattern", "\u795ETokyo"}, {"literal", true}}).result["total"], 0);
    EXPECT_EQ(search({{"pattern", "\u795E\\nTokyo"}}).result["total"], 1);

    // Reading keeps the lines as they are laid out.
    auto text = call(&read::Read::run, workspace.context(), {{"path", "doc.pdf"}}).text();
    EXPECT_EQ(text,
              "--- Page 1 ---\n\u79C1\u306B\u3064\n\u3044\u3066\u540C\u80DE\u306E\n"
              "\u7CBE\u795E\nTokyo");
}

TEST_F(SearchTest, ALetterWithAnAccentSetOverItMatches) {
    // TeX's `\bar z`: a macron glyph on the baseline over the z, drawn before it.
    write(
        {"%%MediaBox 0 0 400 400\n%%Font F1 Helvetica\nBT /F1 12 Tf 4.3 300 Td (x + ) Tj ET "
         "BT /F1 12 Tf 26.5 300 Td (\\257) Tj ET BT /F1 12 Tf 24 300 Td (z) Tj ET\n"});
    // Unicode has no single character for z with a macron, so the match keeps two code points, the
    // letter first although its glyph is drawn last.
    auto found = search({{"pattern", "z\u0304"}, {"literal", true}}).result;
    ASSERT_EQ(found["total"], 1) << found.dump();
    EXPECT_EQ(found["matches"][0]["text"], "z\u0304");
}

TEST_F(SearchTest, ParametersFailBeforeTheFileIsOpened) {
    // No test page is written here. The last case has valid parameters and reaches the missing
    // file; the others must report their parameter first, or they would get that same message.
    struct Case {
        json arguments;
        std::string failure;
    } cases[] = {
        {{{"pattern", "x"}, {"offset", 0}}, "offset must be greater than zero"},
        {{{"pattern", "x"}, {"limit", 501}}, "limit must be between 1 and 500"},
        {{{"pattern", " \n "}, {"literal", true}}, "pattern cannot be empty"},
        {{{"pattern", "a("}},
         "invalid regular expression: missing closing parenthesis at offset 2; set `literal` to "
         "search for the pattern as plain text"},
        {{{"pattern", "x"}, {"regex", true}},
         "invalid pdf_search parameters: regex: unknown field `regex`, expected one of `path`, "
         "`pattern`, `literal`, `ignoreCase`, `pages`, `offset`, `limit`, `password`"},
        {{{"pattern", "x"}}, "`doc.pdf` does not exist"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.arguments), c.failure) << c.arguments.dump();
}

}  // namespace
}  // namespace pdf::tools::search
