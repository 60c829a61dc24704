#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

// The URLs of the browser login, through libcurl's URL parser, and their form-encoded queries.
namespace openrouter::url {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: a space as "+", all but ASCII letters, digits and "*-._"
// percent-encoded.
std::string form_encode(std::string_view text);

// The pairs of a query, decoded ("+" and percent escapes; invalid UTF-8 replaced), in order.
// Empty pieces are skipped; a piece without "=" has an empty value.
Pairs parse_form(std::string_view query);

// The absolute URL with the pairs appended to its query, or the parser's message.
core::Result<std::string> with_query(const std::string& url, const Pairs& pairs);

// The query of an absolute URL as written (empty when it has none), or the parser's message.
core::Result<std::string> query(const std::string& url);

}  // namespace openrouter::url
