#pragma once

#include <string_view>
#include <vector>

namespace exec {

// The lines of a text split at "\n", each without a "\r" that ends it; text after a final
// "\n" forms no line.
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace exec
