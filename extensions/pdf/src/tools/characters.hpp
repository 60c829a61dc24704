#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lengths and cuts of UTF-8 text in Unicode characters, as the tools' caps count them.
namespace pdf::tools::characters {

std::size_t count(std::string_view text);
// The first `n` characters.
std::string_view first(std::string_view text, std::size_t n);
// The last `n` characters.
std::string_view last(std::string_view text, std::size_t n);

}  // namespace pdf::tools::characters
