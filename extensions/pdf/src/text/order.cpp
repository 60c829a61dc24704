#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::text {

namespace {

// Pages with more horizontal lines than this keep the content order.
constexpr std::size_t arrange_limit = 2000;

std::vector<std::size_t> indices(std::span<const Unit> units) {
    std::vector<std::size_t> out;
    out.reserve(units.size());
    for (const Unit& unit : units)
        out.push_back(unit.line);
    return out;
}

// Whether the units split at x read as columns: the content lists one side first, or both sides
// are mostly wide lines.
bool accepted(std::span<const Unit> units, double x) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t left = 0, right = 0, left_wide = 0, right_wide = 0;
    std::size_t left_min = none, left_max = 0, right_min = none, right_max = 0;
    for (const Unit& unit : units) {
        if (unit.bounds.x1 <= x) {
            ++left;
            left_wide += unit.wide;
            left_min = std::min(left_min, unit.line);
            left_max = std::max(left_max, unit.line);
        } else {
            ++right;
            right_wide += unit.wide;
            right_min = std::min(right_min, unit.line);
            right_max = std::max(right_max, unit.line);
        }
    }
    if (right == 0) return true;
    if (left > 0 && (left_max < right_min || right_max < left_min)) return true;
    return 2 * left_wide >= left && 2 * right_wide >= right;
}

// Units sorted by top and cut into rows of overlapping height, each in content order.
std::vector<std::vector<Unit>> rows_of(std::vector<Unit> units) {
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return before(a.bounds.y0, b.bounds.y0); });
    std::vector<std::vector<Unit>> rows;
    double bottom = 0;
    for (const Unit& unit : units) {
        if (!rows.empty() && unit.bounds.y0 < bottom) {
            rows.back().push_back(unit);
            bottom = larger(bottom, unit.bounds.y1);
        } else {
            rows.push_back({unit});
            bottom = unit.bounds.y1;
        }
    }
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [](const Unit& a, const Unit& b) { return a.line < b.line; });
    }
    return rows;
}

void append_rows(const std::vector<std::vector<Unit>>& rows, std::size_t from, std::size_t to,
                 std::vector<std::size_t>& out) {
    for (std::size_t r = from; r < to; ++r) {
        for (const Unit& unit : rows[r])
            out.push_back(unit.line);
    }
}

}  // namespace

std::optional<double> column_gap(std::span<const Unit> units, double minimum) {
    if (units.empty()) return std::nullopt;
    std::vector<std::pair<double, double>> spans;
    spans.reserve(units.size());
    for (const Unit& unit : units)
        spans.emplace_back(unit.bounds.x0, unit.bounds.x1);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return before(a.first, b.first); });
    double right = spans.front().second;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first - right >= minimum && accepted(units, right)) return right;
        right = larger(right, spans[i].second);
    }
    return std::nullopt;
}

void arrange(std::vector<Unit> units, double minimum, std::vector<std::size_t>& out) {
    if (units.size() < 2) {
        for (std::size_t line : indices(units))
            out.push_back(line);
        return;
    }
    if (auto x = column_gap(units, minimum)) {
        std::vector<Unit> left, right;
        for (const Unit& unit : units)
            (unit.bounds.x1 <= *x ? left : right).push_back(unit);
        // A cut with one side empty would come back here unchanged.
        if (!left.empty() && !right.empty()) {
            arrange(std::move(left), minimum, out);
            arrange(std::move(right), minimum, out);
            return;
        }
    }
    auto rows = rows_of(std::move(units));
    if (rows.size() == 1) {
        append_rows(rows, 0, 1, out);
        return;
    }
    std::size_t start = 0;
    while (start < rows.size()) {
        std::vector<Unit> group = rows[start];
        std::size_t end = start + 1;
        while (end < rows.size()) {
            std::vector<Unit> wider = group;
            wider.insert(wider.end(), rows[end].begin(), rows[end].end());
            if (!column_gap(wider, minimum)) break;
            group = std::move(wider);
            ++end;
        }
        if (start == 0 && end == rows.size()) {
            // The whole set again, which found no usable cut above.
            append_rows(rows, start, end, out);
        } else {
            arrange(std::move(group), minimum, out);
        }
        start = end;
    }
}

std::vector<Item> PageText::items() const {
    std::vector<std::size_t> order;
    std::vector<std::size_t> others;
    std::vector<Unit> units;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].horizontal()) {
            units.push_back(lines[i].unit(i));
        } else {
            others.push_back(i);
        }
    }
    if (units.size() > arrange_limit) {
        order = indices(units);
    } else {
        arrange(std::move(units), body_em(lines), order);
    }
    order.insert(order.end(), others.begin(), others.end());

    std::vector<Block> blocks;
    for (std::size_t index : order) {
        const Line& line = lines[index];
        PageRect box = line.unit(index).bounds;
        if (!blocks.empty()) {
            Block& block = blocks.back();
            const Line& previous = lines[block.lines.back()];
            double offset = cross(previous.direction, line.origin - previous.origin);
            bool along_x = std::abs(line.direction.x) >= std::abs(line.direction.y);
            bool overlaps = along_x ? block.bounds.x1 > box.x0 && box.x1 > block.bounds.x0
                                    : block.bounds.y1 > box.y0 && box.y1 > block.bounds.y0;
            if (dot(line.direction, previous.direction) >= 0.98 && offset >= -0.5 * previous.size &&
                offset <= 1.6 * previous.size && overlaps) {
                block.lines.push_back(index);
                block.bounds = block.bounds.unite(box);
                continue;
            }
        }
        blocks.push_back({{index}, box});
    }

    // Each picture goes before the first block at or below its top that it overlaps across,
    // else after the last block above it that it overlaps, else to the end.
    std::vector<std::vector<PageRect>> before_block(blocks.size() + 1);
    for (const PageRect& picture : pictures) {
        auto across = [&](const Block& b) {
            return picture.x1 > b.bounds.x0 && b.bounds.x1 > picture.x0;
        };
        std::size_t place = blocks.size();
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (blocks[b].bounds.y0 >= picture.y0 && across(blocks[b])) {
                place = b;
                break;
            }
        }
        if (place == blocks.size()) {
            for (std::size_t b = blocks.size(); b-- > 0;) {
                if (picture.y0 >= blocks[b].bounds.y1 && across(blocks[b])) {
                    place = b + 1;
                    break;
                }
            }
        }
        before_block[place].push_back(picture);
    }

    std::vector<Item> items;
    for (std::size_t b = 0; b <= blocks.size(); ++b) {
        for (const PageRect& picture : before_block[b])
            items.emplace_back(picture);
        if (b < blocks.size()) items.emplace_back(std::move(blocks[b]));
    }
    return items;
}

}  // namespace pdf::text
