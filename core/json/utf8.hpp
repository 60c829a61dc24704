#pragma once

#include <string>
#include <string_view>

namespace core::json::utf8 {

bool valid(std::string_view text);

// The text with each ill-formed part (a maximal subpart of a sequence, or a single byte)
// replaced by U+FFFD, as Unicode recommends.
std::string lossy(std::string_view text);

}  // namespace core::json::utf8
