#include <cmath>

#include <gtest/gtest.h>

#include "extensions/pdf/src/raster/region.hpp"

namespace pdf::raster {
namespace {

TEST(RegionTest, ValidRegionsAndTheMessageOfOthers) {
    EXPECT_TRUE(validate({0.5, 0.5, 0.5, 0.5}));
    EXPECT_TRUE(validate({0.5, 0, 0.5005, 1}));
    EXPECT_TRUE(validate({0, 0, 1, 1}));
    struct Case {
        Region region;
        std::string numbers;
    } cases[] = {
        {{0.5, 0, 0.502, 1}, "x: 0.5, y: 0, width: 0.502, height: 1"},
        {{0.5, 0, 0, 1}, "x: 0.5, y: 0, width: 0, height: 1"},
        {{-0.1, 0, 0.5, 1}, "x: -0.1, y: 0, width: 0.5, height: 1"},
        {{0, NAN, 0.5, 1}, "x: 0, y: NaN, width: 0.5, height: 1"},
        {{0, 0, INFINITY, 1}, "x: 0, y: 0, width: inf, height: 1"},
        {{0, 0, 1, 1.2}, "x: 0, y: 0, width: 1, height: 1.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate(c.region).error(),
                  "invalid region {" + c.numbers +
                      "}; give fractions of the page from its top-left corner, with `x + width` "
                      "and `y + height` at most 1");
    }
    EXPECT_EQ(number(1e-7), "0.0000001");
    EXPECT_EQ(number(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace pdf::raster
