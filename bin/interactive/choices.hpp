#pragma once

#include <string>
#include <vector>

#include "core/span.hpp"

// The titled lists of models, accounts, thinking levels and modes, and short dim notes.
namespace korvel::interactive::choices {

struct Choice {
    std::string name;
    std::string description;  // may be empty
    bool current = false;
};

// The bold title, then one row per choice: "●" on the current one, the names padded to one
// width, and the description dim on one line.
core::Spans view(const std::string& title, const std::vector<Choice>& choices);

// One dim span.
core::Spans hint(std::string text);

}  // namespace korvel::interactive::choices
