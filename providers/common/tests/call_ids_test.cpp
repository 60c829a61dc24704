#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "providers/common/call_ids.hpp"

namespace {

namespace call_ids = provider_common::call_ids;
using ::testing::MatchesRegex;

TEST(CallIds, FittedIdsKeepTheirFormAndStayApart) {
    EXPECT_EQ(call_ids::fitted("toolu_01-AZaz09", call_ids::plain), "toolu_01-AZaz09");
    EXPECT_EQ(call_ids::fitted("a.b", call_ids::plain), "a_b_2e7336dc8eba87ef");
    EXPECT_THAT(call_ids::fitted("", call_ids::plain), MatchesRegex("_[0-9a-f]{16}"));
    // One character beyond ASCII is one "_", whatever its length in bytes.
    EXPECT_THAT(call_ids::fitted("é€x", call_ids::plain), MatchesRegex("__x_[0-9a-f]{16}"));
    EXPECT_THAT(call_ids::fitted("a\x01\xff\nb", call_ids::plain),
                MatchesRegex("a___b_[0-9a-f]{16}"));

    EXPECT_EQ(call_ids::fitted(std::string(40, 'a'), call_ids::chat), std::string(40, 'a'));
    EXPECT_THAT(call_ids::fitted(std::string(41, 'a'), call_ids::chat),
                MatchesRegex("a{23}_[0-9a-f]{16}"));
    EXPECT_NE(call_ids::fitted(std::string(41, 'a'), call_ids::chat),
              call_ids::fitted(std::string(42, 'a'), call_ids::chat));
    EXPECT_NE(call_ids::fitted("a.b", call_ids::plain), call_ids::fitted("a:b", call_ids::plain));

    constexpr call_ids::Form kimi{".:", 64};
    EXPECT_EQ(call_ids::fitted("functions.fs_read:0", kimi), "functions.fs_read:0");
    EXPECT_THAT(call_ids::fitted("functions.fs_read:0", call_ids::plain),
                MatchesRegex("functions_fs_read_0_[0-9a-f]{16}"));
}

TEST(CallIds, ARepeatedIdIsRenamedAndItsResultsFollowIt) {
    call_ids::Wire wire(call_ids::plain);
    EXPECT_EQ(wire.result("c1"), "c1") << "a result without a call keeps its fitted id";
    EXPECT_EQ(wire.call("c1"), "c1");
    EXPECT_EQ(wire.result("c1"), "c1");
    std::string again = wire.call("c1");
    EXPECT_THAT(again, MatchesRegex("c1_[0-9a-f]{16}"));
    EXPECT_EQ(wire.result("c1"), again);
    std::string third = wire.call("c1");
    EXPECT_NE(third, again);
    EXPECT_NE(third, "c1");

    // An id that is the fitted form of another is kept apart from it, in either order.
    std::string fitted = call_ids::fitted("a.b", call_ids::plain);
    EXPECT_EQ(wire.call("a.b"), fitted);
    std::string other = wire.call(fitted);
    EXPECT_NE(other, fitted);
    EXPECT_EQ(wire.result("a.b"), fitted);
    EXPECT_EQ(wire.result(fitted), other);

    call_ids::Wire same(call_ids::plain);
    EXPECT_EQ(same.call("c1"), "c1");
    EXPECT_EQ(same.call("c1"), again) << "the same history gives the same ids";
}

}  // namespace
