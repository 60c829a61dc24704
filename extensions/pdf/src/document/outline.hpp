#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extensions/pdf/src/mupdf/object.hpp"

namespace pdf::document {

// One outline item.
struct Heading {
    std::uint32_t level = 1;            // 1 under the outline root; at most 32
    std::string title;                  // on one line; empty when it has none
    std::optional<std::uint64_t> page;  // one-based, when its destination leads to a page
    friend bool operator==(const Heading&, const Heading&) = default;
};

// Each page's object number to its zero-based index. MuPDF keeps one object per number, so
// a reference with another generation number names the same object.
using PageMap = std::map<int, std::size_t>;
// Tree nodes already walked, by the identifier of the reference they were reached through.
using Visited = std::set<mupdf::Id>;

// The value under `key` in a name tree, where /Limits allow it; nothing when absent.
std::optional<mupdf::Obj> lookup(const mupdf::Obj& node, std::string_view key, int depth,
                                 Visited& visited);

// At most `limit` (key, value) pairs of a name tree in tree order; values resolved.
void collect_names(const mupdf::Obj& node, int depth, Visited& visited,
                   std::vector<std::pair<std::string, mupdf::Obj>>& collected, std::size_t limit);

}  // namespace pdf::document
