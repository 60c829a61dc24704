#include <gtest/gtest.h>

#include "platform/env.hpp"

namespace {

TEST(Env, SetGetAndRemove) {
    platform::env::set("KORVEL_TEST_VAR", "value with spaces");
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), "value with spaces");
    platform::env::set("KORVEL_TEST_VAR", "");
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), "");
    platform::env::set("KORVEL_TEST_VAR", std::nullopt);
    EXPECT_EQ(platform::env::get("KORVEL_TEST_VAR"), std::nullopt);
}

}  // namespace
