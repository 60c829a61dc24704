#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "extensions/pdf/src/document/outline.hpp"
#include "extensions/pdf/src/mupdf/object.hpp"

namespace pdf::document {

// One terminal form field.
struct Field {
    std::string name;                  // the ancestors' partial names and its own, joined by "."
    std::optional<std::string> type;   // "button", "text", "choice", "signature" or the raw name
    std::optional<std::string> value;  // its own /V as text
    friend bool operator==(const Field&, const Field&) = default;
};

// Walks a field and its kids, collecting terminal fields up to `limit`.
void collect_fields(const mupdf::Obj& field, const std::string& parent,
                    const std::optional<std::string>& inherited, int depth, Visited& visited,
                    std::vector<Field>& collected, std::size_t limit);

}  // namespace pdf::document
