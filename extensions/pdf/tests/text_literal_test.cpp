// Literal search patterns against PCRE2, the engine of the search.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/text/literal.hpp"

namespace pdf::text {
namespace {

// Searches anywhere in the subject, so text around the match does not matter. A pattern that fails
// to compile is recorded as a test failure and reported as no match.
bool matches(const std::string& pattern, std::string_view subject) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    EXPECT_TRUE(code) << pattern;
    if (!code) return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                            0, data, nullptr);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    // A match without groups returns 1; no match and a matching error are both negative, so either
    // one reads as false.
    return found >= 0;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : "\\s+") + word;
    return out;
}

TEST(LiteralTest, EveryCharacterOfTheWordsMatchesItselfAcrossAnySpacing) {
    std::string text = "a.b (c)+ [d] $x ^y | z? {1,2} \\Q #- caf\u00E9";
    // The spaces in front and the ideographic space U+3000 at the end must not add empty words,
    // which leaves the 11 pieces from "a.b" to the accented last word.
    auto words = literal_words("  " + text + "\u3000");
    EXPECT_EQ(words.size(), 11u);
    std::string pattern = joined(words);
    EXPECT_TRUE(matches(pattern, text));
    EXPECT_TRUE(matches(pattern, "a.b\n(c)+\t[d]  $x ^y | z? {1,2} \\Q #- caf\u00E9"));
    // An unescaped dot would accept the X here.
    EXPECT_FALSE(matches(pattern, "aXb (c)+ [d] $x ^y | z? {1,2} \\Q #- caf\u00E9"));
    EXPECT_FALSE(matches(pattern, "a.b (c)(c) [d] $x ^y | z? {1,2} \\Q #- caf\u00E9"));
    EXPECT_THAT(literal_words(" \t\n"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace pdf::text
