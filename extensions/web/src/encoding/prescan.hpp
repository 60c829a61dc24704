#pragma once

#include <string_view>

#include "extensions/web/src/encoding/encoding.hpp"

namespace web::encoding {

// The encoding that a `<meta … charset=…>` in the first 1024 bytes of an HTML body names, or
// none. UTF-16 counts as UTF-8 there: a page that could say so is not UTF-16.
const Encoding* prescan(std::string_view body);

}  // namespace web::encoding
