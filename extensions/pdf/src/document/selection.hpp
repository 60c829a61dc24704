#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/read.hpp"

namespace pdf::document {

// A `pages` parameter: a page number, or a text of numbers, ranges and labels. A number reads
// as its decimal text.
using Selection = std::variant<std::uint64_t, std::string>;

// Reads a selection from a non-negative integer or a string; any other value is refused.
struct SelectionKind {
    using Value = Selection;
    std::string_view expecting() const {
        return "a page number, or page numbers and ranges such as `1-3,7` or `10-`";
    }
    core::json::Read<Selection> read(const core::json::Node& node,
                                     const core::json::Reader& reader) const;
    void write(const Selection& value, core::json::Writer& writer) const;
};

inline constexpr SelectionKind selection{};

}  // namespace pdf::document
