#include <gtest/gtest.h>

#include <algorithm>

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

TEST(Env, NamesListsEveryVariableOnce) {
    platform::env::set("KORVEL_TEST_NAMES", "a=b");
    auto names = platform::env::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "KORVEL_TEST_NAMES"), 1);
    platform::env::set("KORVEL_TEST_NAMES", std::nullopt);
    names = platform::env::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "KORVEL_TEST_NAMES"), 0);
}

}  // namespace
