#include <algorithm>
#include <utility>
#include <vector>

#include "extensions/pdf/src/text/page_text.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

Unit Line::unit(std::size_t index) const {
    Unit unit{{}, index, false};
    if (words.empty()) return unit;
    unit.bounds = words.front().bounds;
    for (const Word& word : words)
        unit.bounds = unit.bounds.unite(word.bounds);
    unit.wide = words.size() > 2 && words.back().bounds.x1 - words.front().bounds.x0 >= 8 * size;
    return unit;
}

std::string Line::text() const {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += words[i].gap >= 1.5 ? '\t' : ' ';
        out += words[i].text;
    }
    return out;
}

double PageText::body_em(std::span<const Line> lines) {
    std::vector<std::pair<double, std::size_t>> sizes;
    std::size_t total = 0;
    for (const Line& line : lines) {
        std::size_t count = 0;
        for (const Word& word : line.words)
            count += unicode::count(word.text);
        sizes.emplace_back(line.size, count);
        total += count;
    }
    if (total == 0) return 1.0;
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return before(a.first, b.first); });
    std::size_t half = total / 2;
    std::size_t running = 0;
    for (const auto& [size, count] : sizes) {
        running += count;
        if (running > half) return size;
    }
    return 1.0;
}

}  // namespace pdf::text
