#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// application/x-www-form-urlencoded, as form bodies and URL queries use it.
namespace provider_common::form {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A space as "+", all but ASCII letters, digits and "*-._" percent-encoded (upper-case hex).
std::string encode(std::string_view text);

// The pairs encoded and joined: "a=1&b=2".
std::string encode_pairs(const Pairs& pairs);

// The pairs of a query or form body, decoded ("+" and percent escapes; invalid UTF-8 replaced),
// in order. Empty pieces are skipped; a piece without "=" has an empty value.
Pairs parse(std::string_view text);

// The value of the first pair with the name, when there is one.
const std::string* first_value(const Pairs& pairs, std::string_view name);

}  // namespace provider_common::form
