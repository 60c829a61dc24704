/*
 * Pins down the message built when the text to replace is missing from a file. `not_found` is
 * expected to try the candidates in a fixed order: blocks equal once whitespace is dropped, then
 * the most similar block, then a plain message without an excerpt. The three message helpers below
 * spell out these outcomes, so a change of wording is made there and not in the tables. The later
 * tests take the parts alone: the search limit, the cutting of excerpts, and the pair score.
 */
#include "extensions/fs/src/closest.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using fs::closest::bigrams;
using fs::closest::not_found;
using fs::closest::similarity;

std::string plain(std::string_view path = "f.txt") {
    return fmt::format(
        "oldString was not found in `{}`; read the file again and copy the text exactly, "
        "including its indentation and line breaks",
        path);
}

std::string whitespace(std::string_view place, std::string_view excerpt) {
    return fmt::format(
        "oldString was not found in `f.txt`, but {} match it except for whitespace or "
        "indentation:\n{}\nCopy the text exactly as it is in the file.",
        place, excerpt);
}

std::string similar(std::string_view place, std::string_view excerpt) {
    return fmt::format(
        "oldString was not found in `f.txt`; the most similar text is at {}:\n{}\nCompare it "
        "with oldString and copy the text exactly as it is in the file.",
        place, excerpt);
}

// Scores two lines as the search does: twice the pairs in common, divided by the pairs of both
// lines.
double score(std::string_view a, std::string_view b) {
    return similarity(bigrams(a), bigrams(b));
}

TEST(Closest, WhitespaceAsideTheBlockIsNamed) {
    struct Case {
        std::string text, old, message;
    };
    for (const auto& [text, old, message] : std::vector<Case>{
             {"a\n  if (x) {\n    y();\n  }\nz\n", "if (x) {\ny();",
              whitespace("lines 2–3", "  if (x) {\n    y();")},
             {"a\nb c\nd\n", "\n  \nbc\n\n", whitespace("line 2", "b c")},
             {"x\u3000y\n", "xy", whitespace("line 1", "x\u3000y")},
             {"k\nk\n", " k", whitespace("line 1 (and 1 place more)", "k")},
             {"a\nk\nk\nk\n", "k ", whitespace("line 2 (and 2 places more)", "k")},
             {"m\nm\nm\n", "m\nm", whitespace("lines 1–2 (and 1 place more)", "m\nm")},
             {"a\r\n b\r\n", "b", whitespace("line 2", " b")},
         }) {
        EXPECT_EQ(not_found(text, old, "f.txt"), message) << text;
    }
}

TEST(Closest, OtherwiseTheMostSimilarBlock) {
    struct Case {
        std::string text, old, message;
    };
    // The plain results have different causes: "abcxyz" shares two of five pairs with "abcdef" and
    // scores 4/10, an empty file or one shorter than the old text has no window to compare, and an
    // old text of blanks leaves nothing to look for.
    for (const auto& [text, old, message] : std::vector<Case>{
             {"fn main() {\n    let value = compute(1, 2);\n}\n", "let valeu = compute(1, 2);",
              similar("line 2", "    let value = compute(1, 2);")},
             // A block cut into other lines matches no compact form, only by similarity.
             {"intro\nfoo bar baz qux\nfoo bar\nbaz qux\n", "foo bar baz\nqux",
              similar("lines 3–4", "foo bar\nbaz qux")},
             // Equal scores: the earlier window.
             {"abcdeX\nabcdeY\n", "abcdeZ", similar("line 1", "abcdeX")},
             // 6 of 10 pairs in common is exactly the threshold.
             {"abcdxy\n", "abcdef", similar("line 1", "abcdxy")},
             {"abcxyz\n", "abcdef", plain()},
             {"", "abc", plain()},
             {"a\n", "a b c\nd", plain()},
             {"a\nb\n", " \n\t\n", plain()},
         }) {
        EXPECT_EQ(not_found(text, old, "f.txt"), message) << text;
    }
}

TEST(Closest, TheSimilaritySearchIsBounded) {
    // Four old lines against half a million file lines: two million line comparisons.
    std::string lines;
    for (int i = 0; i < 500'000; ++i)
        lines += "abcdef\n";
    // The first line differs in a letter, so no whitespace match can answer before the similarity
    // search. All windows score the same, and the earliest is reported.
    std::string old = "abcdeg\nabcdef\nabcdef\nabcdef";
    auto block = "abcdef\nabcdef\nabcdef\nabcdef";
    EXPECT_EQ(not_found(lines, old, "f.txt"), similar("lines 1–4", block))
        << "two million comparisons are allowed";
    // One more line makes 500,001 × 4 = 2,000,004 comparisons, just over the limit, so the
    // similarity search gives no excerpt. The whitespace search still runs: 500,001 lines hold
    // 499,998 windows of four, the first and 499,997 more.
    lines += "abcdef\n";
    EXPECT_EQ(not_found(lines, old, "f.txt"), plain());
    EXPECT_EQ(not_found(lines, "abc def\nabcdef\n abcdef\nabcdef", "f.txt"),
              whitespace("lines 1–4 (and 499997 places more)", block))
        << "the whitespace search has no bound";
}

TEST(Closest, ExcerptsAreCut) {
    std::vector<std::string> owned;
    for (int i = 1; i <= 25; ++i)
        owned.push_back("line " + std::to_string(i));
    // The views point into `owned`, which must be complete by now: a later push could move its
    // strings.
    std::vector<std::string_view> lines(owned.begin(), owned.end());
    std::string expected;
    for (int i = 1; i <= 20; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(fs::closest::excerpt(lines), expected + "… 5 more lines");

    // The limit counts characters, not bytes: 198 + 2 = 200 characters take 202 bytes and stay
    // whole, while one more character brings the ellipsis.
    std::string long_line(198, 'x');
    long_line += "éé";  // 200 characters
    EXPECT_EQ(fs::closest::excerpt({long_line}), long_line);
    EXPECT_EQ(fs::closest::excerpt({long_line + "z"}), long_line + "…");
    std::vector<std::string_view> one(21, "y");
    // The twenty lines kept are "y" and a line break, 40 bytes, so the rest is the closing note,
    // here in the singular.
    EXPECT_EQ(fs::closest::excerpt(one).substr(40), "… 1 more line");
}

TEST(Closest, LineSimilarity) {
    // Lines too short for a pair still need a score: two blank lines are equal, and single
    // characters compare as themselves.
    EXPECT_EQ(score("   ", "\t"), 1);
    EXPECT_EQ(score(" ", "x"), 0);
    EXPECT_EQ(score("a", "a"), 1);
    EXPECT_EQ(score("a", "b"), 0);
    EXPECT_EQ(score("  a   b ", "a b"), 1) << "words are joined by single blanks";
    EXPECT_EQ(score("aaa", "aa"), 2.0 * 1 / 3) << "pairs are a multiset";
    // A pair is packed into one number, the first character in the upper 32 bits, so "ba" and "ab"
    // differ.
    EXPECT_EQ(bigrams("ba"), (std::vector<std::uint64_t>{(std::uint64_t{'b'} << 32) | 'a'}));
    EXPECT_EQ(fs::closest::compact(" a\tb\u00a0c\u2028"), "abc");
}

}  // namespace
