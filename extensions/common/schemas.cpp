#include "extensions/common/schemas.hpp"

namespace extension_common::parameters {

nlohmann::json line_paging_schema() {
    return {{"offset",
             {{"type", "integer"},
              {"minimum", 1},
              {"default", 1},
              {"description", "First line to return."}}},
            {"limit",
             {{"type", "integer"},
              {"minimum", 1},
              {"default", 1000},
              {"description", "Maximum number of lines to return."}}}};
}

nlohmann::json fraction_region_schema(std::string_view description) {
    auto fraction = [](bool exclusive) {
        nlohmann::json schema = {{"type", "number"}, {"maximum", 1}};
        schema[exclusive ? "exclusiveMinimum" : "minimum"] = 0;
        return schema;
    };
    return {{"type", "object"},
            {"properties",
             {{"x", fraction(false)},
              {"y", fraction(false)},
              {"width", fraction(true)},
              {"height", fraction(true)}}},
            {"required", {"x", "y", "width", "height"}},
            {"additionalProperties", false},
            {"description", description}};
}

}  // namespace extension_common::parameters
