#include "extensions/pdf/src/text/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "extensions/pdf/src/limit.hpp"

namespace pdf::text {

namespace {

// Union-find over shape indices; the smaller root becomes the parent, so a group's root is its
// first-drawn shape.
class Groups {
  public:
    explicit Groups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }

    std::size_t find(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void unite(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) {
            parent_[b] = a;
        } else {
            parent_[a] = b;
        }
    }

  private:
    std::vector<std::size_t> parent_;
};

struct Group {
    PageRect bounds;
    std::size_t images = 0;
    std::size_t rectangles = 0;
    std::size_t paths = 0;
    bool started = false;
};

// The first and last cell along one axis of a span grown by 4 points; none when the last
// lies before the first.
std::optional<std::pair<std::size_t, std::size_t>> cells(double low, double high, double k,
                                                         std::size_t count) {
    double first = std::floor(std::max(low - 4, 0.0) / k);
    double last = std::floor(std::max(high + 4, 0.0) / k);
    if (!(first <= last)) return std::nullopt;
    auto clamp = [&](double c) {
        return c < double(count - 1) ? static_cast<std::size_t>(c) : count - 1;
    };
    return std::pair{clamp(first), clamp(last)};
}

// How much of the group's area the page's words cover.
double text_cover(const PageRect& bounds, std::span<const Line> lines) {
    double covered = 0;
    for (const Line& line : lines) {
        for (const Word& word : line.words) {
            PageRect cut = word.bounds.cut(bounds);
            if (cut.empty()) continue;
            double area = cut.area();
            if (std::isfinite(area)) covered += area;
        }
    }
    return covered / std::max(bounds.area(), std::numeric_limits<double>::epsilon());
}

bool is_picture(const Group& group, std::span<const Line> lines, double page_area) {
    const PageRect& b = group.bounds;
    if (!(std::min(b.width(), b.height()) >= 20 && b.area() >= 0.01 * page_area)) return false;
    if (group.rectangles + group.paths > 2)
        return group.paths >= 2 || group.images > 0 || text_cover(b, lines) <= 0.2;
    return group.images > 0;
}

}  // namespace

std::vector<PageRect> pictures(std::span<const Shape> shapes, std::span<const Line> lines,
                               double width, double height, const limit::Deadline& deadline) {
    if (shapes.empty()) return {};
    double k = std::max(std::max(width, height) / 128, 1.0);
    auto extent = [&](double side) {
        double n = std::ceil(side / k);
        return n >= 1 ? static_cast<std::size_t>(n) : std::size_t{1};
    };
    std::size_t columns = extent(width);
    std::size_t rows = extent(height);

    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first(columns * rows, none);
    Groups groups(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        deadline.check();
        const PageRect& r = shapes[i].bounds;
        auto across = cells(r.x0, r.x1, k, columns);
        auto down = cells(r.y0, r.y1, k, rows);
        if (!across || !down) continue;
        auto [c0, c1] = *across;
        auto [r0, r1] = *down;
        for (std::size_t row = r0; row <= r1; ++row) {
            for (std::size_t column = c0; column <= c1; ++column) {
                std::size_t& cell = first[row * columns + column];
                if (cell == none) {
                    cell = i;
                } else {
                    groups.unite(cell, i);
                }
            }
        }
    }

    std::vector<Group> found(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        Group& group = found[groups.find(i)];
        const Shape& shape = shapes[i];
        group.bounds = group.started ? group.bounds.unite(shape.bounds) : shape.bounds;
        group.started = true;
        switch (shape.kind) {
            case Shape::Kind::Image:
                ++group.images;
                break;
            case Shape::Kind::Rectangle:
                ++group.rectangles;
                break;
            case Shape::Kind::Path:
                ++group.paths;
                break;
        }
    }

    std::vector<PageRect> result;
    for (const Group& group : found) {
        if (group.started && is_picture(group, lines, width * height))
            result.push_back(group.bounds);
    }
    std::stable_sort(result.begin(), result.end(), [](const PageRect& a, const PageRect& b) {
        if (std::strong_order(a.y0, b.y0) != 0) return before(a.y0, b.y0);
        return before(a.x0, b.x0);
    });
    if (result.size() > picture_limit) result.resize(picture_limit);
    return result;
}

}  // namespace pdf::text
