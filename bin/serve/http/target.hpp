#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The request target as the routes see it, read from the target text as received (never from
// an already decoded path, in which an escaped "/" would split a segment).
namespace korvel::serve::http::target {

struct Target {
    std::string path;                   // dot segments resolved, percent escapes kept
    std::vector<std::string> segments;  // the non-empty segments, decoded
    std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
};

// None when the text does not form the path and query of a URL.
std::optional<Target> parse(std::string_view text);

}  // namespace korvel::serve::http::target
