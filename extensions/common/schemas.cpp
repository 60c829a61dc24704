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

}  // namespace extension_common::parameters
