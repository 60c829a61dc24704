/*
 * Feeds literal request targets to `target::parse` and compares the normalized path, the decoded
 * segments and the query pairs, then lists targets that must be refused. The path keeps its
 * percent escapes while the segments are decoded, so `a%2Fb` stays one segment holding a slash.
 */
#include "bin/serve/http/target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace target = korvel::serve::http::target;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Target, ResolvesDotSegmentsKeepsEscapesInThePathAndDecodesSegments) {
    struct Case {
        std::string text;
        std::string path;
        std::vector<std::string> segments;
    };
    const std::vector<Case> cases = {
        {"/sessions", "/sessions", {"sessions"}},
        {"/sessions/", "/sessions/", {"sessions"}},
        {"//sessions", "//sessions", {"sessions"}},
        {"/sessions/%61bc", "/sessions/%61bc", {"sessions", "abc"}},
        {"/sessions/a%2Fb/events", "/sessions/a%2Fb/events", {"sessions", "a/b", "events"}},
        {"/a/./b/../../sessions/x", "/sessions/x", {"sessions", "x"}},
        {"/a/%2e%2E/sessions", "/sessions", {"sessions"}},
        {"/../..", "/", {}},
        {"/sessions/..", "/", {}},
        {"/a\\b", "/a/b", {"a", "b"}},
        {"/s/%ff%", "/s/%ff%", {"s", "\xef\xbf\xbd%"}},
        {"/s#frag/x", "/s", {"s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = target::parse(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->segments, c.segments);
    }
    // Refused are targets that do not begin with a slash, and those holding a raw space or control
    // character.
    for (const char* text : {"sessions", "http://host/sessions", "*", "/a b", "/a\x01"})
        EXPECT_FALSE(target::parse(text)) << text;
}

TEST(Target, QueryPairsAreFormDecodedInOrder) {
    // The empty piece in `&&` gives no pair, `%zz` stays as written, and the cut-off sequence
    // `%e2%82` becomes one U+FFFD.
    auto parsed = target::parse("/s?b=1+2&&a=%41%zz&flag&=v&b=3%e2%82");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(
        parsed->query,
        (Pairs{{"b", "1 2"}, {"a", "A%zz"}, {"flag", ""}, {"", "v"}, {"b", "3\xef\xbf\xbd"}}));
    EXPECT_TRUE(target::parse("/s?")->query.empty());
}

}  // namespace
