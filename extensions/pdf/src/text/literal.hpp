#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdf::text {

// The words of a literal search pattern (split at white space, empty pieces dropped), each
// escaped so that every character matches itself in a PCRE2 pattern; the search joins them with
// "\s+" so that a phrase also matches across a line break, a tab or a double space.
std::vector<std::string> literal_words(std::string_view pattern);

}  // namespace pdf::text
