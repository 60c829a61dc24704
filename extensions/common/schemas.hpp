#pragma once

// Parts of the JSON schemas of tool parameters that several tools share.

#include <nlohmann/json.hpp>

namespace extension_common::parameters {

// The properties `offset` and `limit` of a tool that returns a text a page of lines at a time,
// to merge into its other properties: the first line, from 1, and at most 1000 lines.
nlohmann::json line_paging_schema();

}  // namespace extension_common::parameters
