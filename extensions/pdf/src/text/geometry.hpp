#pragma once

#include <algorithm>
#include <cmath>
#include <compare>

// Page space: points from the top-left corner of the page as displayed, y growing downwards.
namespace pdf::text {

// Ordering of floats that is total (NaN included), as the standard sorts require.
inline bool before(double a, double b) {
    return std::strong_order(a, b) < 0;
}

// The larger and smaller of two values where a NaN on one side yields the other side.
inline double larger(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}
inline double smaller(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

struct Point {
    double x = 0;
    double y = 0;

    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }
};

inline double dot(Point a, Point b) {
    return a.x * b.x + a.y * b.y;
}
inline double cross(Point a, Point b) {
    return a.x * b.y - a.y * b.x;
}
inline double length(Point a) {
    return std::hypot(a.x, a.y);
}

struct PageRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double area() const { return width() * height(); }
    bool empty() const { return x1 < x0 || y1 < y0; }

    // The smallest rectangle holding both.
    PageRect unite(const PageRect& other) const {
        return {smaller(x0, other.x0), smaller(y0, other.y0), larger(x1, other.x1),
                larger(y1, other.y1)};
    }
    // The part of this rectangle inside `other`; empty when they do not meet.
    PageRect cut(const PageRect& other) const {
        return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1),
                std::min(y1, other.y1)};
    }
    PageRect grown(double by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }

    friend bool operator==(const PageRect&, const PageRect&) = default;
};

}  // namespace pdf::text
