/*
 * Runs highlight on one line of source at a time and compares the styled pieces it returns with
 * expected ones. A table covers the language names, keywords, strings, numbers and comments, and a
 * second test checks properties that need no expected list. The expected styles all derive from
 * the one base style that the table test also passes in.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/ui/view/code.hpp"

namespace tui::ui::view::code {
namespace {

using Pieces = std::vector<std::pair<std::string, core::Style>>;

// Bold, so that a piece which lost the caller's attributes would compare unequal.
const core::Style base{.bold = true};
// Copies the base and replaces only colour and dim, so bold stays set in the expected keyword,
// string, number and comment styles.
core::Style with(core::Color colour, bool dim = false) {
    auto style = base;
    style.color = colour;
    style.dim = dim;
    return style;
}
const core::Style keyword = with(core::Color::Magenta);
const core::Style string = with(core::Color::Green);
const core::Style number = with(core::Color::Yellow);
const core::Style comment = with(core::Color::Gray, true);

TEST(HighlightTest, Cases) {
    struct Case {
        std::string language;
        std::string line;
        Pieces pieces;
    };
    // Where the language is not recognised ("go") the whole line is one base piece, even when
    // empty; an empty line of a known language gives no pieces at all. An unclosed quote colours
    // the rest of the line, and a digit inside a word, as in "x9", starts no number.
    const std::vector<Case> cases = {
        {"Python",
         "def f(x): return None # done",
         {{"def", keyword},
          {" f(x): ", base},
          {"return", keyword},
          {" ", base},
          {"None", keyword},
          {" ", base},
          {"# done", comment}}},
        {"PY", "True true", {{"True", keyword}, {" true", base}}},
        {"sh",
         R"(echo "a \" b" # c)",
         {{"echo ", base}, {R"("a \" b")", string}, {" ", base}, {"# c", comment}}},
        {"sh", "it's", {{"it", base}, {"'s", string}}},
        {"json", "// x", {{"// x", base}}},
        {"json",
         R"({"k": 12, "t": true})",
         {{"{", base},
          {R"("k")", string},
          {": ", base},
          {"12", number},
          {", ", base},
          {R"("t")", string},
          {": ", base},
          {"true", keyword},
          {"}", base}}},
        {"go", "func main() {} // x", {{"func main() {} // x", base}}},
        {"go", "", {{"", base}}},
        {"rust", "", {}},
        {"js", "x = 'open", {{"x = ", base}, {"'open", string}}},
        {"js", "a//b", {{"a", base}, {"//b", comment}}},
        {"js", "'//' + x", {{"'//'", string}, {" + x", base}}},
        {"ts", "snake_case ifx if", {{"snake_case ifx ", base}, {"if", keyword}}},
        {"rs",
         "self Self True",
         {{"self", keyword}, {" ", base}, {"Self", keyword}, {" True", base}}},
        {"python", "self", {{"self", base}}},
        {"js",
         "0x1F+1.5e3-1_000",
         {{"0x1F", number}, {"+", base}, {"1.5e3", number}, {"-", base}, {"1_000", number}}},
        {"js", "été in", {{"été ", base}, {"in", keyword}}},
        {"bash", "x9 _in", {{"x9 _in", base}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(highlight(c.language, c.line, base), c.pieces) << c.language << ": " << c.line;
}

// Joining catches lost or repeated bytes; the style check catches neighbouring pieces that should
// have been merged into one.
TEST(HighlightTest, PiecesMakeUpTheLineAndNeighboursDiffer) {
    const std::string line = R"(fn main() { let s = "x\\"; 'a' // ok })";
    auto pieces = highlight("rust", line, {});
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += pieces[i].first;
        if (i > 0) {
            EXPECT_NE(pieces[i].second, pieces[i - 1].second);
        }
    }
    EXPECT_EQ(joined, line);
}

}  // namespace
}  // namespace tui::ui::view::code
