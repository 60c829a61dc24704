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

}  // namespace
