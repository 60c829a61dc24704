#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "extensions/pdf/src/mupdf/object.hpp"

namespace pdf::mupdf {
class Pdf;
}

namespace pdf::document {

// One range of page labels as pdf_info lists it.
struct LabelRange {
    std::string pages;  // compact one-based pages, "1-4"
    std::string first;  // the label of its first page
    std::string last;   // the label of its last page
    friend bool operator==(const LabelRange&, const LabelRange&) = default;
};

// The labels of a document: one per page and the first page of each range, or both empty.
struct Labels {
    std::vector<std::string> labels;
    std::vector<std::size_t> starts;
};

// The labels from the catalog's /PageLabels number tree. Never fails: what is unusable is
// ignored.
Labels read_labels(const mupdf::Pdf& pdf);

// Collects at most `limit` (key, dictionary) pairs of a number tree in tree order, to depth
// 32, each node reached through a reference walked once.
void collect_numbers(const mupdf::Obj& node, int depth, std::set<mupdf::Id>& visited,
                     std::vector<std::pair<std::int64_t, mupdf::Obj>>& collected,
                     std::size_t limit);

// The upper-case Roman numeral; decimal digits above 3999.
std::string roman(std::int64_t n);
// "A" to "Z", then "AA" to "ZZ" and so on up to 2600; decimal digits above.
std::string letters(std::int64_t n);

}  // namespace pdf::document
