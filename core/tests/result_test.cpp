#include <gtest/gtest.h>

#include "core/result.hpp"

namespace {

using core::Error;
using core::Result;

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return core::fail(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sum(const char* text) {
    int total = 0;
    for (const char* p = text; *p; ++p)
        total += TRY(parse_digit(*p));
    return total;
}

TEST(Result, TryPassesValuesAndReturnsTheFirstError) {
    EXPECT_EQ(sum("123").value(), 6);
    auto failed = sum("1x2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "not a digit: x");
}

TEST(Result, ContextRendersTheChain) {
    Error inner("permission denied");
    Error outer = std::move(inner).context("cannot read `a.txt`").context("cannot load");
    EXPECT_EQ(outer.message(), "cannot load");
    EXPECT_EQ(outer.render(), "cannot load: cannot read `a.txt`: permission denied");
    Error copy = outer;
    EXPECT_EQ(copy.render(), outer.render());
}

}  // namespace
