#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::interactive::search {

// Full Unicode lower case in the root locale, so that it never depends on the user's language.
std::string lower(std::string_view text);

// Whether the text contains `folded`, a text already lower-cased, ignoring case.
bool contains(std::string_view text, std::string_view folded);

// The identifiers that contain the query, ignoring case: first those that start with it, or whose
// part after the first "/" does, then the rest, each group in input order.
std::vector<std::string> ranked(std::vector<std::string> identifiers, std::string_view query);

}  // namespace korvel::interactive::search
