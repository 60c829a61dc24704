#include "extensions/common/schemas.hpp"

#include <gtest/gtest.h>

namespace {

namespace parameters = extension_common::parameters;

TEST(Schemas, AreTheSharedFragments) {
    EXPECT_EQ(parameters::line_paging_schema().dump(),
              R"({"limit":{"default":1000,"description":"Maximum number of lines to return.",)"
              R"("minimum":1,"type":"integer"},"offset":{"default":1,"description":)"
              R"("First line to return.","minimum":1,"type":"integer"}})");
}

}  // namespace
