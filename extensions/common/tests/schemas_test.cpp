#include "extensions/common/schemas.hpp"

#include <gtest/gtest.h>

namespace {

namespace parameters = extension_common::parameters;

TEST(Schemas, AreTheSharedFragments) {
    EXPECT_EQ(parameters::line_paging_schema().dump(),
              R"({"limit":{"default":1000,"description":"Maximum number of lines to return.",)"
              R"("minimum":1,"type":"integer"},"offset":{"default":1,"description":)"
              R"("First line to return.","minimum":1,"type":"integer"}})");
    EXPECT_EQ(parameters::fraction_region_schema("Part of it.").dump(),
              R"({"additionalProperties":false,"description":"Part of it.","properties":)"
              R"({"height":{"exclusiveMinimum":0,"maximum":1,"type":"number"},)"
              R"("width":{"exclusiveMinimum":0,"maximum":1,"type":"number"},)"
              R"("x":{"maximum":1,"minimum":0,"type":"number"},)"
              R"("y":{"maximum":1,"minimum":0,"type":"number"}},)"
              R"("required":["x","y","width","height"],"type":"object"})");
}

}  // namespace
