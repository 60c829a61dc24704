#pragma once

#include <nlohmann/json.hpp>

#include "extensions/common/tool.hpp"

namespace web::tools::fetch {

inline constexpr char32_t icon = U'↓';

// The header of a call: its method in a colour of its own, the URL without credentials, and
// where it is saved; "Fetch a URL" when the arguments do not read.
extension_common::tool::Title title(const nlohmann::json& arguments);

}  // namespace web::tools::fetch
