/*
 * Feeds single lines of Markdown to parse and compares the styled spans that come back with spans
 * written out by hand. The functions is_punctuation and escape are checked on their own, escape
 * also by sending its result back through parse. Very long lines then exercise the cost of
 * scanning. Last, random emphasis goes both through parse and through the external cmark program,
 * and our_flags and cmark_flags bring the two results to one common form, in which a digit for
 * bold and italic follows each byte of text.
 */
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/markdown/inline/inline.hpp"

namespace tui::markdown::inlines {
namespace {

using layout::Spans;
using style::Style;

// The expected styles are spelled out as literals, so a change of flag or colour in the parser has
// to be repeated here.
const Style bold{.bold = true};
const Style italic{.italic = true};
const Style link{.underline = true, .colour = 75};
const Style dim{.dim = true};
const Style code = Style::coloured(180);

TEST(MarkdownInlineTest, Cases) {
    struct Case {
        std::string text;
        Spans spans;
    };
    // A link gives its text and then the target in dim brackets. The target is left out when the
    // text equals it, as in [x](x), and becomes the text when there is none, as in [](u). An
    // address in angle brackets needs two characters or more before the colon, something after it
    // and no space; otherwise it stays plain text, brackets included. Surplus markers stay text
    // too: two stars before a and one after it give a plain star and an italic a.
    const std::vector<Case> cases = {
        {"plain", {{"plain", {}}}},
        {"", {}},
        {"**a**", {{"a", bold}}},
        {"*a*", {{"a", italic}}},
        {"_a_", {{"a", italic}}},
        {"***a***", {{"a", {.bold = true, .italic = true}}}},
        {"~~a~~", {{"a", {.strikethrough = true}}}},
        {"~a~", {{"~a~", {}}}},
        {"~~~a~~~", {{"~~~a~~~", {}}}},
        {"snake_case_name", {{"snake_case_name", {}}}},
        {"a*b*c", {{"a", {}}, {"b", italic}, {"c", {}}}},
        {"**a*", {{"*", {}}, {"a", italic}}},
        {"*a **b** c*", {{"a ", italic}, {"b", {.bold = true, .italic = true}}, {" c", italic}}},
        {"*a", {{"*a", {}}}},
        {"a * b *", {{"a * b *", {}}}},
        {"_é_", {{"é", italic}}},
        {"x_é_", {{"x_é_", {}}}},
        {"$*a*$", {{"$", {}}, {"a", italic}, {"$", {}}}},
        {"`word`", {{"word", code}}},
        {"`` a`b ``", {{"a`b", code}}},
        {"`  `", {{"  ", code}}},
        {"`a", {{"`a", {}}}},
        {"``a`", {{"``a`", {}}}},
        {"`*a*`", {{"*a*", code}}},
        {"[docs](docs/a.md)", {{"docs", link}, {" (docs/a.md)", dim}}},
        {"[docs](docs/a.md \"Title\")", {{"docs", link}, {" (docs/a.md)", dim}}},
        {"[x](x)", {{"x", link}}},
        {"[](u)", {{"u", link}}},
        {"[a](<b c>)", {{"a", link}, {" (<b)", dim}}},
        {"[a](<b>)", {{"a", link}, {" (b)", dim}}},
        {"[a [b] c](u)", {{"a [b] c", link}, {" (u)", dim}}},
        {"[a](f(x))", {{"a", link}, {" (f(x))", dim}}},
        {"![logo](l.png)", {{"logo", link}, {" (l.png)", dim}}},
        {"a!b", {{"a!b", {}}}},
        {"[`c`](u)", {{"c", link}, {" (u)", dim}}},
        {"*[a](u)*",
         {{"a", {.italic = true, .underline = true, .colour = 75}},
          {" (u)", {.dim = true, .italic = true}}}},
        {"<ab:cd>", {{"ab:cd", link}}},
        {"<12:cd>", {{"12:cd", link}}},
        {"<a b>", {{"<a b>", {}}}},
        {"<x:y>", {{"<x:y>", {}}}},
        {"<ab:>", {{"<ab:>", {}}}},
        {"<ab:c d> <ef:g>", {{"<ab:c d> ", {}}, {"ef:g", link}}},
        {"\\*a\\*", {{"*a*", {}}}},
        {"\\q", {{"\\q", {}}}},
        {"a\\", {{"a\\", {}}}},
        {"[a", {{"[a", {}}}},
        {"[a](b", {{"[a](b", {}}}},
        {"[a] (b)", {{"[a] (b)", {}}}},
        {"\\[a](b)", {{"[a](b)", {}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.spans) << c.text;
}

TEST(MarkdownInlineTest, PunctuationIsWhatIsNeitherAlphanumericNorSpace) {
    for (char32_t c : {U'$', U'*', U'.', U'😀', U'—', U'«'})
        EXPECT_TRUE(is_punctuation(c)) << static_cast<unsigned>(c);
    // U+093F is a combining vowel sign: marks inside a word must not pass for punctuation, and
    // neither must the ideographic and the no-break space.
    for (char32_t c : {U'a', U'7', U'é', U'\u093F', U'٣', U' ', U'\u3000', U'\u00a0'})
        EXPECT_FALSE(is_punctuation(c)) << static_cast<unsigned>(c);
}

TEST(MarkdownInlineTest, EscapeIsTheInverseOfBackslashEscapes) {
    EXPECT_EQ(escape("a*b_[c](d) é"), "a\\*b\\_\\[c\\]\\(d\\) é");
    const std::string text = "*a* `b` [c](d) <e:f> \\ ~~g~~";
    // One unstyled span equal to the input shows that no marker took effect and that parse removed
    // the added backslashes again.
    EXPECT_EQ(parse(escape(text)), (Spans{{text, {}}}));
}

TEST(MarkdownInlineTest, HostileLinesStayFast) {
    // Unclosed brackets, many '<' and deep nesting: each would be quadratic or recursive when
    // scanned naively.
    for (const auto& line : {std::string(200000, '['), std::string(200000, '<'),
                             [] {
                                 // 50000 openers followed by 50000 closers, so the emphasis can
                                 // nest 50000 levels deep.
                                 std::string s;
                                 for (int i = 0; i < 50000; ++i)
                                     s += "*a ";
                                 for (int i = 0; i < 50000; ++i)
                                     s += "a* ";
                                 return s;
                             }(),
                             [] {
                                 // Brackets matched 100000 deep; with a depth of two the line
                                 // would read [[x](u)](u).
                                 std::string s;
                                 for (int i = 0; i < 100000; ++i)
                                     s += "[";
                                 s += "x";
                                 for (int i = 0; i < 100000; ++i)
                                     s += "](u)";
                                 return s;
                             }()}) {
        // No time is measured, so a slow scan shows only in how long the test runs.
        auto spans = parse(line);
        EXPECT_FALSE(spans.empty());
    }
}

// The per-character (bold, italic) flags of `cmark`'s HTML for one paragraph.
std::string cmark_flags(const std::string& input) {
    // The input stands between single quotes in a shell command, so it must not contain one
    // itself. The format %s passes it on unchanged, with no line break added.
    std::string command = "printf '%s' '" + input + "' | cmark";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string html;
    std::array<char, 4096> buffer;
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        html.append(buffer.data(), n);
    std::string out;
    // These are depths, not flags, so that the closing tag of an inner element does not end an
    // outer one.
    int strong = 0, em = 0;
    for (std::size_t i = 0; i < html.size();) {
        // On a match this also moves i past the tag, so each successful call consumes input and
        // the chain below must stop at the first hit.
        auto tag = [&](std::string_view t) {
            if (html.compare(i, t.size(), t) != 0) return false;
            i += t.size();
            return true;
        };
        if (tag("<p>") || tag("</p>") || tag("\n")) continue;
        if (tag("<strong>"))
            ++strong;
        else if (tag("</strong>"))
            --strong;
        else if (tag("<em>"))
            ++em;
        else if (tag("</em>"))
            --em;
        else {
            // Bold adds 2 and italic 1: a plain x followed by an italic a becomes x0a1. Entities
            // are not decoded, which holds as long as the input has no ampersand, angle bracket or
            // double quote.
            out += html[i++];
            out += static_cast<char>('0' + (strong > 0) * 2 + (em > 0));
        }
    }
    return out;
}

std::string our_flags(const std::string& input) {
    std::string out;
    // Works byte by byte like cmark_flags, so a character of several bytes would get a digit after
    // each of them.
    for (const auto& span : parse(input))
        for (char c : span.text) {
            out += c;
            out += static_cast<char>('0' + span.style.bold * 2 + span.style.italic);
        }
    return out;
}

TEST(MarkdownInlineTest, EmphasisAgreesWithCmark) {
    if (std::system("command -v cmark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cmark is not installed";
    std::mt19937 random(7);
    // Star and underscore are listed twice, so half of the draws are emphasis markers. The seed is
    // fixed, and each run tries the same 300 inputs.
    const std::string alphabet = "**__ab .";
    for (int n = 0; n < 300; ++n) {
        std::string middle;
        auto length = 1 + random() % 12;
        for (std::size_t i = 0; i < length; ++i)
            middle += alphabet[random() % alphabet.size()];
        // The outer letters keep a marker away from the start of the line, where cmark could read
        // it as a list or a rule, and keep spaces away from the ends, where it would strip them.
        auto input = "x " + middle + " y";
        EXPECT_EQ(our_flags(input), cmark_flags(input)) << input;
    }
}

}  // namespace
}  // namespace tui::markdown::inlines
