#include "extensions/pdf/src/document/labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "extensions/pdf/src/document/text.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"

namespace pdf::document {

namespace {

constexpr int max_depth = 32;

// A number-tree key: integers as they are, reals cut toward zero and held in range.
std::int64_t key_of(const mupdf::Obj& key) {
    if (auto integer = key.integer()) return *integer;
    double real = key.real().value_or(0.0f);
    if (std::isnan(real)) return 0;
    if (real >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (real <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The numeric part of a label in a style.
std::string numeric(const std::optional<std::string>& style, std::int64_t n) {
    if (!style) return "";
    if (*style == "R") return roman(n);
    if (*style == "r") return lowered(roman(n));
    if (*style == "A") return letters(n);
    if (*style == "a") return lowered(letters(n));
    return std::to_string(n);
}

}  // namespace

std::string roman(std::int64_t n) {
    if (n > 3999) return std::to_string(n);
    static constexpr std::pair<std::int64_t, const char*> symbols[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (auto [value, symbol] : symbols) {
        while (n >= value) {
            out += symbol;
            n -= value;
        }
    }
    return out;
}

std::string letters(std::int64_t n) {
    if (n > 2600) return std::to_string(n);
    if (n < 1) return "";
    auto count = static_cast<std::size_t>((n - 1) / 26 + 1);
    return std::string(count, static_cast<char>('A' + (n - 1) % 26));
}

void collect_numbers(const mupdf::Obj& node, int depth, std::set<mupdf::Id>& visited,
                     std::vector<std::pair<std::int64_t, mupdf::Obj>>& collected,
                     std::size_t limit) {
    if (depth > max_depth || !node.is_dict()) return;
    if (auto id = node.id(); id && !visited.insert(*id).second) return;

    mupdf::Obj numbers = node.get("Nums");
    std::size_t count = numbers.size();
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        if (collected.size() >= limit) return;
        mupdf::Obj key = numbers.at(i).resolved();
        mupdf::Obj value = numbers.at(i + 1).resolved();
        if (key.is_number() && value.is_dict()) collected.emplace_back(key_of(key), value);
    }

    mupdf::Obj kids = node.get("Kids");
    std::size_t kid_count = kids.size();
    for (std::size_t i = 0; i < kid_count && collected.size() < limit; ++i) {
        mupdf::Obj kid = kids.at(i);
        if (!kid.is_dict()) break;
        collect_numbers(kid, depth + 1, visited, collected, limit);
    }
}

Labels read_labels(const mupdf::Pdf& pdf) {
    Labels result;
    mupdf::Obj root = pdf.catalog().get("PageLabels");
    if (!root.is_dict()) return result;

    auto pages = static_cast<std::int64_t>(pdf.page_count());
    std::set<mupdf::Id> visited;
    std::vector<std::pair<std::int64_t, mupdf::Obj>> entries;
    collect_numbers(root, 0, visited, entries, pdf.page_count());

    std::erase_if(entries,
                  [&](const auto& entry) { return entry.first < 0 || entry.first >= pages; });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());
    if (entries.empty()) return result;

    result.labels.reserve(pdf.page_count());
    for (std::int64_t page = 0; page < entries.front().first; ++page)
        result.labels.push_back(std::to_string(page + 1));
    // The pages before the first key form a range of their own.
    if (entries.front().first > 0) result.starts.push_back(0);

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [start, range] = entries[i];
        std::int64_t end = i + 1 < entries.size() ? entries[i + 1].first : pages;
        result.starts.push_back(static_cast<std::size_t>(start));
        auto style = range.get("S").name();
        std::string prefix;
        if (auto bytes = range.get("P").string()) prefix = text(*bytes);
        auto first = range.get("St").integer().value_or(1);
        if (first < 1) first = 1;
        for (std::int64_t j = 0; j < end - start; ++j) {
            std::int64_t n = first > std::numeric_limits<std::int64_t>::max() - j
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : first + j;
            result.labels.push_back(prefix + numeric(style, n));
        }
    }
    return result;
}

}  // namespace pdf::document
