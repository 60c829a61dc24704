#pragma once

// Parts of the JSON schemas of tool parameters that several tools share.

#include <string_view>

#include <nlohmann/json.hpp>

namespace extension_common::parameters {

// The properties `offset` and `limit` of a tool that returns a text a page of lines at a time,
// to merge into its other properties: the first line, from 1, and at most 1000 lines.
nlohmann::json line_paging_schema();

// A region given as fractions of the width and height of what it lies in, from its top-left
// corner: `x` and `y` from 0, `width` and `height` above 0, each at most 1.
nlohmann::json fraction_region_schema(std::string_view description);

}  // namespace extension_common::parameters
