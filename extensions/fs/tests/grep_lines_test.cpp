/*
 * Checks how matching lines are found, how they are laid out as entries, and how the regular
 * expression wrapper beneath behaves. The line tests compile a pattern and hand it to
 * `matching_lines`, which gives zero-based indexes; the print tests hand such indexes to `print`,
 * which appends entries numbered from one. The central check compares one search over the whole
 * text with a search of each line by itself, and patterns that cannot be treated that way must
 * offer no scan. The last tests use the wrapper directly for Unicode, line breaks, invalid bytes
 * and anchored searches.
 */
#include "extensions/fs/src/tools/grep_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/regex.hpp"
#include "extensions/fs/src/text.hpp"

namespace {

namespace grep = fs::tools::grep;
using testing::ElementsAre;
using testing::IsEmpty;

grep::Expression expression(std::string_view pattern, bool multiline = false,
                            bool ignore_case = false) {
    // The final `false` leaves metacharacters their meaning; the literal case further down passes
    // `true`.
    auto compiled = grep::Expression::compile(pattern, {ignore_case, multiline}, false);
    EXPECT_TRUE(compiled) << pattern << ": " << compiled.error().message();
    return std::move(*compiled);
}

std::vector<std::size_t> matching(std::string_view text, std::string_view pattern,
                                  bool multiline = false) {
    auto found = grep::matching_lines(text, expression(pattern, multiline));
    EXPECT_TRUE(found);
    return found ? *found : std::vector<std::size_t>{};
}

// Each line searched alone, as the definition goes.
std::vector<std::size_t> line_by_line(std::string_view text, const grep::Expression& compiled) {
    // Goes through `line()` and `split_lines` but not `scan()`, which makes it an independent
    // answer to hold the whole-text search against.
    std::vector<std::size_t> found;
    auto all = fs::text::split_lines(text);
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto match = compiled.line().find(all[i]);
        EXPECT_TRUE(match);
        if (match && *match) found.push_back(i);
    }
    return found;
}

TEST(GrepLines, CountLinesAsTheyAreSplit) {
    for (std::string_view text : {"", "a", "a\n", "a\r\nb\n", "a\rb", "x\n\n", "\n", "a\r"}) {
        EXPECT_EQ(grep::line_count(text), fs::text::split_lines(text).size()) << text;
    }
}

TEST(GrepLines, MatchEachLineAlone) {
    EXPECT_THAT(matching("", ""), IsEmpty());  // no line at all
    // Neither line holds its own line feed when searched alone, so nothing matches; the multiline
    // test below finds both lines with the same pattern.
    EXPECT_THAT(matching("a\nb\n", "a\\nb"), IsEmpty());
    EXPECT_THAT(matching("foo\nbar\nfoo bar\n", "^foo"), ElementsAre(0, 2));
    EXPECT_THAT(matching("foo\r\nbar\r\n", "foo$"), ElementsAre(0));
    // Only the empty middle line counts. The final line feed ends `b` and opens no further line,
    // which would show up as index 3.
    EXPECT_THAT(matching("a\n\nb\n", "^$"), ElementsAre(1));
    EXPECT_THAT(matching("x\ny\nz", "z$"), ElementsAre(2));
}

TEST(GrepLines, FindTheSameLinesAsSearchingEachLine) {
    // A whole-text search stands in for line-by-line searches where it can; the lines must be
    // the same.
    const std::string text =
        "alpha beta\n  gamma\r\n\ndelta\rx epsilon\nab\nb\nfoo  \n  bar\nsame same\nzeta ζ\n"
        "\nlast";
    // Many of these could go wrong once lines are joined: `a\s*b` and `\s+$` could run over a line
    // break, and `[^a]` or `\n` could match the break itself.
    const char* patterns[] = {
        "a",       "^",      "$",        "^$",   "a\\s*b",   "\\s+$",        "^\\s",
        "\\bx\\b", "b$",     "x*",       ".",    "[^a]",     "\\n",          "(same) \\1",
        "\\w+$",   "^a|b$",  "\\r",      "ζ",    "\\s",      "e$",           "(?m)^b",
        "(?s)a.b", "(?i)^B", "(?-i:^b)", "^.*$", "t\\s*\\R", "[[:space:]]$",
    };
    for (const char* pattern : patterns) {
        auto compiled = expression(pattern);
        // The scan must exist, or the comparison below would not exercise the whole-text search.
        EXPECT_NE(compiled.scan(), nullptr) << pattern;
        auto found = grep::matching_lines(text, compiled);
        ASSERT_TRUE(found) << pattern;
        EXPECT_EQ(*found, line_by_line(text, compiled)) << pattern;
    }
    // Some of these change meaning with the subject: `\Aa` holds at the start of any line searched
    // alone, but only at the very start of a whole text.
    for (const char* pattern : {"(?=b)", "(?<=a)b", "\\Aa", "a\\z", "\\Z", "\\Ka", "a++", "(?>a)",
                                "(*ACCEPT)", "\\Qa\\E", "(?-m)^b", "(?^)^b", "(?i-sm:^b)"}) {
        EXPECT_EQ(expression(pattern).scan(), nullptr) << pattern;
        EXPECT_FALSE(grep::scans_like_lines(pattern)) << pattern;
    }
    auto literal = grep::Expression::compile(fs::regex::escape("(?=x)"), {}, true);
    ASSERT_TRUE(literal);
    EXPECT_NE(literal->scan(), nullptr);
}

TEST(GrepLines, MatchAcrossLinesInMultilineMode) {
    EXPECT_THAT(matching("a\nb\n", "a\\nb", true), ElementsAre(0, 1));
    EXPECT_THAT(matching("aa\nb\n", "a", true), ElementsAre(0));  // one line counted once
    // `.` crosses line breaks in this mode, so the match runs from `3` to `5` and the line between
    // them counts too.
    EXPECT_THAT(matching("1\n2\n3\n4\n5\n6\n", "3.*5", true), ElementsAre(2, 3, 4));
    EXPECT_THAT(matching("x\ny\n", "x$", true), ElementsAre(0));
    EXPECT_THAT(matching("x\ny\n", "x\\n", true), ElementsAre(0));  // ends with the line feed
    EXPECT_THAT(matching("x\n", "$", true), ElementsAre(0));  // the match after "\n" adds nothing
    EXPECT_THAT(matching("a\r\nb\r\n", "^b$", true), ElementsAre(1));
    EXPECT_THAT(matching("a\r\nb", "a$", true), ElementsAre(0));  // `$` before CR LF
    EXPECT_THAT(matching("", "", true), IsEmpty());
    EXPECT_THAT(matching("\n\n", "^", true), ElementsAre(0, 1));
}

// `lines_matching` holds zero-based indexes, and `skip` and `take` act as start and end of a
// window over them: 1 and 2 show just the second matching line. `entries` is a copy that can
// already hold another file's entries.
std::vector<std::string> printed(std::vector<std::size_t> lines_matching, std::size_t count,
                                 std::size_t context, std::size_t skip, std::size_t take,
                                 std::vector<std::string> entries = {}) {
    std::vector<std::string> storage;
    for (std::size_t i = 1; i <= count; ++i)
        storage.push_back("line " + std::to_string(i));
    // The views are taken once `storage` is full, because growing the vector moves its strings and
    // would leave earlier views dangling.
    std::vector<std::string_view> lines(storage.begin(), storage.end());
    auto compiled = expression("line");
    auto done = grep::print("p", lines, lines_matching, skip, take, compiled, context, entries);
    EXPECT_TRUE(done);
    // Only the prefixes: "p:5:" or "p-4-" or "--".
    std::vector<std::string> heads;
    for (const auto& entry : entries) {
        auto space = entry.find(' ');
        heads.push_back(space == std::string::npos ? entry : entry.substr(0, space - 4));
    }
    return heads;
}

TEST(GrepPrint, LaysOutLinesAsRipgrepDoes) {
    EXPECT_THAT(printed({1, 2}, 5, 0, 0, 2), ElementsAre("p:2:", "p:3:"));
    EXPECT_THAT(printed({4, 5}, 12, 1, 0, 2), ElementsAre("p-4-", "p:5:", "p:6:", "p-7-"));
    EXPECT_THAT(printed({4, 7}, 12, 1, 0, 2),
                ElementsAre("p-4-", "p:5:", "p-6-", "p-7-", "p:8:", "p-9-"));
    EXPECT_THAT(printed({4, 8}, 12, 1, 0, 2),
                ElementsAre("p-4-", "p:5:", "p-6-", "--", "p-8-", "p:9:", "p-10-"));
    // A separator before a file whose entries follow another file's, never first of all.
    EXPECT_THAT(printed({0}, 3, 2, 0, 1, {"q:1:x"}),
                ElementsAre("q:1:x", "--", "p:1:", "p-2-", "p-3-"));
    EXPECT_THAT(printed({0}, 3, 2, 0, 1), ElementsAre("p:1:", "p-2-", "p-3-"));
    // Context stops short of the matching lines outside the window.
    EXPECT_THAT(printed({7, 9, 11}, 20, 3, 1, 2), ElementsAre("p-9-", "p:10:", "p-11-"));
    EXPECT_THAT(printed({7, 9, 11}, 20, 3, 0, 2),
                ElementsAre("p-5-", "p-6-", "p-7-", "p:8:", "p-9-", "p:10:", "p-11-"));
    // Context at the ends of the file.
    EXPECT_THAT(printed({0, 2}, 3, 5, 0, 2), ElementsAre("p:1:", "p-2-", "p:3:"));
}

TEST(GrepPrint, CutsLongLinesAroundTheMatch) {
    // The match starts at offset 3999 of 5000 characters. The 2000 kept are the last ones: 999
    // `a`, the six of `needle` and 995 `b`.
    std::string long_line(3999, 'a');
    long_line += "needle";
    long_line += std::string(5000 - long_line.size(), 'b');
    std::string context_line(5000, 'c');
    std::vector<std::string_view> lines{long_line, context_line};
    std::vector<std::string> entries;
    auto compiled = expression("needle");
    ASSERT_TRUE(grep::print("p", lines, std::vector<std::size_t>{0}, 0, 1, compiled, 1, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "p:1:[3000 characters omitted] …" + long_line.substr(3000));
    EXPECT_EQ(entries[1], "p-2-" + std::string(2000, 'c') + "… [3000 characters omitted]");
    // The focus counts characters, not bytes.
    std::string wide;
    // Each `é` takes two bytes, so the line has 3006 characters in 6006 bytes; keeping the last
    // 2000 characters omits 1006.
    for (int i = 0; i < 3000; ++i)
        wide += "é";
    wide += "needle";
    std::vector<std::string_view> wide_lines{wide};
    entries.clear();
    ASSERT_TRUE(
        grep::print("p", wide_lines, std::vector<std::size_t>{0}, 0, 1, compiled, 0, entries));
    EXPECT_TRUE(entries[0].starts_with("p:1:[1006 characters omitted] …"))
        << entries[0].substr(0, 60);
}

TEST(GrepLines, FailWhenThePatternIsTooExpensive) {
    // The nested repeats can split a run of 40 `a` in exponentially many ways, and the `b` makes
    // all of them fail. The search must report that it gave up, not that nothing matched.
    auto compiled = expression("(a+)+$");
    std::string text(40, 'a');
    text += "b\n";
    auto found = grep::matching_lines(text, compiled);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), fs::regex::Failure::TooExpensive);
}

TEST(Regex, CompilesWithUnicodeAndLineBreakSettings) {
    auto compile = [](std::string_view pattern, fs::regex::Options options = {}) {
        auto compiled = fs::regex::Regex::compile(pattern, options);
        EXPECT_TRUE(compiled) << pattern;
        return std::move(*compiled);
    };
    auto finds = [](const fs::regex::Regex& regex, std::string_view subject) {
        auto found = regex.find(subject);
        return found && found->has_value();
    };
    EXPECT_TRUE(finds(compile("^\\w+$"), "größe"));
    EXPECT_TRUE(finds(compile("\\d"), "٣"));
    EXPECT_TRUE(finds(compile("ΣΑΣ", {.ignore_case = true}), "σας"));
    EXPECT_FALSE(finds(compile("a.b"), "a\rb"));  // `.` matches no line break
    EXPECT_TRUE(finds(compile("a.b", {.multiline = true}), "a\nb"));
    auto lines = compile("^b$", {.multiline = true});
    EXPECT_TRUE(finds(lines, "a\r\nb\r\n"));
    EXPECT_FALSE(finds(compile("^$", {.multiline = true}), "a\r\nb"));  // never inside CR LF
    // The literal is split because `\xffb` would be read as one longer hex escape. A search passes
    // over the invalid byte to reach `b`, while in the next check `.` does not match that byte.
    EXPECT_TRUE(finds(compile("b"),
                      "a\xff"
                      "b"));
    EXPECT_FALSE(finds(compile("a.b"),
                       "a\xff"
                       "b"));
    auto failed = fs::regex::Regex::compile("(ab", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing closing parenthesis at offset 3");
    EXPECT_FALSE(fs::regex::Regex::compile("a\\Cb", {}));
}

TEST(Regex, AnchoredSearchesStartWhereTheyAreAskedToInInvalidText) {
    using Mode = fs::regex::Regex::Mode;
    struct Case {
        std::string_view pattern;
        std::string_view subject;
        std::size_t from;
    };
    // None of these has a non-empty match exactly at `from`. For `z` from 1, the `z` at offset 2
    // must not be found by sliding past the invalid byte.
    for (auto [pattern, subject, from] : {Case{"", "\xff\xfe\\z", 0}, Case{"", "\xff\xfe\\z", 1},
                                          Case{"z?", "a\xffz", 1}, Case{"z", "a\xffz", 1}}) {
        for (bool multiline : {false, true}) {
            auto compiled = fs::regex::Regex::compile(pattern, {.multiline = multiline});
            ASSERT_TRUE(compiled);
            auto found = compiled->find(subject, from, Mode::NonEmptyAnchored);
            ASSERT_TRUE(found);
            EXPECT_FALSE(found->has_value()) << pattern << " from " << from << " found "
                                             << (*found)->start << "-" << (*found)->end;
        }
    }
    auto compiled = fs::regex::Regex::compile("z", {});
    auto found = compiled->find("a\xffz", 2, Mode::NonEmptyAnchored);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->start, 2u);
}

TEST(Regex, EscapesEverySpecialCharacter) {
    const std::string text = "a.b*c+d?(e)[f]{g}|h^i$j\\k-l#m n";
    auto compiled = fs::regex::Regex::compile(fs::regex::escape(text), {});
    ASSERT_TRUE(compiled);
    auto found = compiled->find("x" + text + "y");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->start, 1u);
    EXPECT_EQ((*found)->end, text.size() + 1);
    EXPECT_EQ(fs::regex::escape("plain words"), "plain words");
    // The sign after "12 " is a combining vowel sign, not a letter by category, yet it counts as
    // alphabetic; the underscore below does not.
    EXPECT_TRUE(fs::regex::has_alphabetic("12 ि"));
    EXPECT_TRUE(fs::regex::has_alphabetic("x"));
    EXPECT_FALSE(fs::regex::has_alphabetic("12 + 3_"));
}

}  // namespace
