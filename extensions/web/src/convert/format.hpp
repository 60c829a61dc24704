#pragma once

#include <string_view>

namespace web::convert {

// How an HTML page is returned.
enum class Format { Markdown, Text, Html };

}  // namespace web::convert
