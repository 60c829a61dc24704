#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "extensions/skill/src/frontmatter.hpp"

namespace {

using skill::frontmatter::Parts;
using skill::frontmatter::split;

struct SplitCase {
    std::string text;
    std::optional<std::pair<std::string, std::string>> parts;  // front, body
};

TEST(FrontMatter, SplitFindsTheDelimiterLines) {
    const std::vector<SplitCase> cases = {
        {"---\na: 1\n---\nBody\n", {{"a: 1\n", "Body"}}},
        {"\xEF\xBB\xBF---\r\na: 1\r\n---\r\n\r\n Body\r\n\r\n", {{"a: 1\r\n", "Body"}}},
        {"---  \t\na: 1\n--- \nBody", {{"a: 1\n", "Body"}}},
        {"---\n---\n", {{"", ""}}},
        {"---\na: 1\n---", {{"a: 1\n", ""}}},
        {"---\na: |\n  ----\n  ---x\n---\n\u3000Body\u3000", {{"a: |\n  ----\n  ---x\n", "Body"}}},
        {"---\na: 1\n  ---\n----\n", std::nullopt},
        {"  ---\na: 1\n---\n", std::nullopt},
        {"----\na: 1\n---\n", std::nullopt},
        {"Body\n---\na: 1\n---\n", std::nullopt},
        {"", std::nullopt},
        {"---", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parts = split(c.text);
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (!parts) continue;
        EXPECT_EQ(parts->front, c.parts->first);
        EXPECT_EQ(parts->body, c.parts->second);
    }
}

TEST(FrontMatter, ParseRepairsPlainValuesThatHoldAColon) {
    auto direct = skill::frontmatter::load("description: Use it: when testing\n");
    ASSERT_FALSE(direct);
    auto repaired = skill::frontmatter::parse(
        "name: it's\r\ndescription:  Use it: when it's testing \r\n# note: kept\r\n"
        "list: [a: b]\r\nmeta:\r\n  nested: x\r\n");
    ASSERT_TRUE(repaired) << repaired.error().message();
    ASSERT_EQ(repaired->entries.size(), 4u);
    EXPECT_EQ(repaired->entries[0].second.text, "it's");
    EXPECT_EQ(repaired->entries[1].second.text, "Use it: when it's testing");
    // When the copy does not read either, the first error stands.
    auto failed = skill::frontmatter::parse("a: b: c\nd: [\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              skill::frontmatter::load("a: b: c\nd: [\n").error().message());
}

TEST(FrontMatter, LoadGivesOneMappingOfTheFirstDocument) {
    auto empty = skill::frontmatter::load("# only a comment\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, local::yaml::Node::Kind::Mapping);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_TRUE(skill::frontmatter::load("~\n")->entries.empty());
    EXPECT_EQ(skill::frontmatter::load("just text\n").error().message(),
              "front matter is not a mapping");
    auto first = skill::frontmatter::load("a: 1\n...\n--- [not, read]\n");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->entries.size(), 1u);
    // Repeated keys are refused at every level; `1` and "1" are different keys.
    EXPECT_EQ(skill::frontmatter::load("m:\n  k: 1\n  'k': 2\n").error().message(),
              "duplicate key `k` at line 3 column 3");
    EXPECT_TRUE(skill::frontmatter::load("m:\n  1: a\n  '1': b\n"));
}

}  // namespace
