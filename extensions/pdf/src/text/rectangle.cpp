#include "extensions/pdf/src/text/rectangle.hpp"

#include <algorithm>

#include "extensions/pdf/src/mupdf/guard.hpp"

namespace pdf::text {

namespace {

struct RectangleWalk {
    int rects = 0;
    int moves = 0;
    int lines = 0;
    int closes = 0;
    bool other = false;
    fz_point points[6]{};
    int count = 0;
    fz_rect rect{};
};

void walk_move(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<RectangleWalk*>(arg);
    ++w->moves;
    if (w->count < 6) w->points[w->count++] = {x, y};
}
void walk_line(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<RectangleWalk*>(arg);
    ++w->lines;
    if (w->count < 6) w->points[w->count++] = {x, y};
}
void walk_curve(fz_context*, void* arg, float, float, float, float, float, float) {
    static_cast<RectangleWalk*>(arg)->other = true;
}
void walk_close(fz_context*, void* arg) {
    ++static_cast<RectangleWalk*>(arg)->closes;
}
void walk_rect(fz_context*, void* arg, float x0, float y0, float x1, float y1) {
    auto* w = static_cast<RectangleWalk*>(arg);
    ++w->rects;
    w->rect = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool is_rectangle(RectangleWalk& w) {
    if (w.other) return false;
    if (w.rects == 1) return w.moves == 0 && w.lines == 0;
    if (w.rects != 0 || w.moves != 1 || w.closes > 1 || (w.lines != 3 && w.lines != 4))
        return false;
    if (w.lines == 4 && (w.points[4].x != w.points[0].x || w.points[4].y != w.points[0].y))
        return false;
    // Sides alternate between horizontal and vertical, starting with either.
    for (int start = 0; start < 2; ++start) {
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            const fz_point& p = w.points[i];
            const fz_point& q = w.points[(i + 1) % 4];
            ok = ((i + start) % 2 == 0) ? p.y == q.y : p.x == q.x;
        }
        if (ok) {
            w.rect = {
                std::min(w.points[0].x, w.points[2].x), std::min(w.points[0].y, w.points[2].y),
                std::max(w.points[0].x, w.points[2].x), std::max(w.points[0].y, w.points[2].y)};
            return true;
        }
    }
    return false;
}

const fz_path_walker rectangle_walker = {walk_move, walk_line, walk_curve, walk_close,
                                         nullptr,   nullptr,   nullptr,    walk_rect};

// The device MuPDF calls; the callbacks pass on to the collector.

}  // namespace

std::optional<fz_rect> rectangle(fz_context* context, const fz_path* path) {
    RectangleWalk walk;
    mupdf::guarded(context, 0, [&] {
        fz_walk_path(context, path, &rectangle_walker, &walk);
        return 0;
    });
    if (!is_rectangle(walk)) return std::nullopt;
    return walk.rect;
}

}  // namespace pdf::text
