#include "extensions/pdf/src/text/collector.hpp"

#include <cmath>
#include <new>
#include <string>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/mupdf/guard.hpp"
#include "extensions/pdf/src/mupdf/watch.hpp"
#include "extensions/pdf/src/text/normalize.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

namespace pdf::text {

namespace {

namespace chars = extension_common::chars;

Transform transform(fz_matrix m) {
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

Point apply(const Transform& m, double x, double y) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// `first` applied, then `second`.
Transform concat(const Transform& first, const Transform& second) {
    const auto& a = first;
    const auto& b = second;
    return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// A glyph's matrix in text space: the span's, placed at the item's origin. One unit is one em.
Transform glyph_matrix(const fz_text_span* span, const fz_text_item& item) {
    return {span->trm.a, span->trm.b, span->trm.c, span->trm.d, item.x, item.y};
}

PageRect rect_of(fz_rect r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

fz_matrix matrix_of(const Transform& m) {
    return {float(m[0]), float(m[1]), float(m[2]), float(m[3]), float(m[4]), float(m[5])};
}

bool axis_aligned(const Transform& m) {
    return (std::abs(m[1]) < 1e-9 && std::abs(m[2]) < 1e-9) ||
           (std::abs(m[0]) < 1e-9 && std::abs(m[3]) < 1e-9);
}

// Whether a path is one axis-aligned rectangle, found by walking it: a single `re`, or a move
// and three or four lines along the axes, closed or not.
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
struct Device {
    fz_device base;  // first, so that MuPDF's device pointer is this one's
    Collector* collector;
    fz_cookie* cookie;
};

// Runs a callback's work; an exception is kept for after the interpretation, which stops.
template <class F>
void guard(fz_device* device, F&& work) noexcept {
    auto* d = reinterpret_cast<Device*>(device);
    if (d->collector->failure) return;
    try {
        work(*d->collector);
    } catch (...) {
        d->collector->failure = std::current_exception();
        d->cookie->abort = 1;
    }
}

void on_fill_text(fz_context*, fz_device* device, const fz_text* text, fz_matrix ctm,
                  fz_colorspace*, const float*, float, fz_color_params) {
    guard(device, [&](Collector& c) { c.glyphs(text, transform(ctm), Collector::Mode::Fill); });
}
void on_stroke_text(fz_context*, fz_device* device, const fz_text* text, const fz_stroke_state*,
                    fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    guard(device, [&](Collector& c) { c.glyphs(text, transform(ctm), Collector::Mode::Stroke); });
}
void on_ignore_text(fz_context*, fz_device* device, const fz_text* text, fz_matrix ctm) {
    guard(device,
          [&](Collector& c) { c.glyphs(text, transform(ctm), Collector::Mode::Invisible); });
}
void on_fill_path(fz_context*, fz_device* device, const fz_path* path, int, fz_matrix ctm,
                  fz_colorspace*, const float*, float, fz_color_params) {
    guard(device, [&](Collector& c) { c.path(path, transform(ctm), true); });
}
void on_stroke_path(fz_context*, fz_device* device, const fz_path* path, const fz_stroke_state*,
                    fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    guard(device, [&](Collector& c) { c.path(path, transform(ctm), false); });
}
void on_fill_image(fz_context*, fz_device* device, fz_image*, fz_matrix ctm, float,
                   fz_color_params) {
    guard(device, [&](Collector& c) { c.image(transform(ctm)); });
}
void on_fill_image_mask(fz_context*, fz_device* device, fz_image*, fz_matrix ctm, fz_colorspace*,
                        const float*, float, fz_color_params) {
    guard(device, [&](Collector& c) { c.image(transform(ctm)); });
}
void on_clip_path(fz_context* context, fz_device* device, const fz_path* path, int, fz_matrix ctm,
                  fz_rect) {
    fz_rect box = mupdf::guarded(context, fz_infinite_rect,
                                 [&] { return fz_bound_path(context, path, nullptr, ctm); });
    guard(device, [&](Collector& c) { c.push_clip(rect_of(box)); });
}
void on_clip_stroke_path(fz_context* context, fz_device* device, const fz_path* path,
                         const fz_stroke_state* stroke, fz_matrix ctm, fz_rect) {
    fz_rect box = mupdf::guarded(context, fz_infinite_rect,
                                 [&] { return fz_bound_path(context, path, stroke, ctm); });
    guard(device, [&](Collector& c) { c.push_clip(rect_of(box)); });
}
void on_clip_text(fz_context* context, fz_device* device, const fz_text* text, fz_matrix ctm,
                  fz_rect) {
    fz_rect box = mupdf::guarded(context, fz_infinite_rect,
                                 [&] { return fz_bound_text(context, text, nullptr, ctm); });
    guard(device, [&](Collector& c) { c.push_clip(rect_of(box)); });
}
void on_clip_stroke_text(fz_context* context, fz_device* device, const fz_text* text,
                         const fz_stroke_state* stroke, fz_matrix ctm, fz_rect) {
    fz_rect box = mupdf::guarded(context, fz_infinite_rect,
                                 [&] { return fz_bound_text(context, text, stroke, ctm); });
    guard(device, [&](Collector& c) { c.push_clip(rect_of(box)); });
}
void on_clip_image_mask(fz_context*, fz_device* device, fz_image*, fz_matrix ctm, fz_rect) {
    guard(device,
          [&](Collector& c) { c.push_clip(rect_of(fz_transform_rect(fz_unit_rect, ctm))); });
}
void on_begin_mask(fz_context*, fz_device* device, fz_rect area, int, fz_colorspace*, const float*,
                   fz_color_params) {
    guard(device, [&](Collector& c) { c.push_clip(rect_of(area)); });
}
void on_pop_clip(fz_context*, fz_device* device) {
    guard(device, [&](Collector& c) { c.pop_clip(); });
}

}  // namespace

struct Collector::Glyph {
    Transform matrix;  // text space to page space, one unit to the em
    std::string text;  // as the font maps it, not yet normalised
    fz_font* font = nullptr;
    int gid = -1;
};

Collector::Collector(fz_context* context, const mupdf::Watch& watch, PageRect page)
    : context_(context), watch_(watch), clips_{page} {
    auto* device = mupdf::guarded(context, static_cast<Device*>(nullptr), [&] {
        return static_cast<Device*>(
            static_cast<void*>(fz_new_device_of_size(context, sizeof(Device))));
    });
    if (!device) throw std::bad_alloc();
    device->collector = this;
    device->cookie = static_cast<fz_cookie*>(watch.cookie());
    device->base.fill_text = on_fill_text;
    device->base.stroke_text = on_stroke_text;
    device->base.ignore_text = on_ignore_text;
    device->base.fill_path = on_fill_path;
    device->base.stroke_path = on_stroke_path;
    device->base.fill_image = on_fill_image;
    device->base.fill_image_mask = on_fill_image_mask;
    device->base.clip_path = on_clip_path;
    device->base.clip_stroke_path = on_clip_stroke_path;
    device->base.clip_text = on_clip_text;
    device->base.clip_stroke_text = on_clip_stroke_text;
    device->base.clip_image_mask = on_clip_image_mask;
    device->base.begin_mask = on_begin_mask;
    device->base.pop_clip = on_pop_clip;
    device_ = &device->base;
}

Collector::~Collector() {
    fz_drop_device(context_, device_);
}

void Collector::glyphs(const fz_text* text, const Transform& ctm, Mode mode) {
    if (watch_.poll()) return;
    std::size_t count = 0;
    for (const fz_text_span* span = text->head; span; span = span->next)
        count += static_cast<std::size_t>(std::max(span->len, 0));
    Transform first{};
    if (count > 0) {
        const fz_text_span* span = text->head;
        while (span->len <= 0)
            span = span->next;
        first = concat(glyph_matrix(span, span->items[0]), ctm);
    }

    if (mode == Mode::Stroke && previous_fill_.set) {
        bool same = count == previous_fill_.count && first == previous_fill_.first;
        previous_fill_.set = false;
        if (same) return;
    } else {
        previous_fill_ = {mode == Mode::Fill && count > 0, count, first};
        if (count == 0) return;
    }

    // Items without a glyph carry further characters of the glyph before them.
    Glyph pending;
    bool has_pending = false;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            char32_t c = item.ucs >= 0 ? char32_t(item.ucs) : chars::replacement;
            if (item.gid < 0 && has_pending) {
                chars::append(pending.text, c);
                continue;
            }
            if (has_pending) take(pending);
            pending.matrix = concat(glyph_matrix(span, item), ctm);
            pending.text.clear();
            chars::append(pending.text, c);
            pending.font = span->font;
            pending.gid = item.gid;
            has_pending = true;
        }
    }
    if (has_pending) take(pending);
}

void Collector::take(const Glyph& glyph) {
    const Transform& m = glyph.matrix;
    Point origin = apply(m, 0, 0);
    Point up = apply(m, 0, 1) - origin;
    double size = length(up);

    if (unicode::is_blank(glyph.text)) {
        space_seen_ = true;
        return;
    }
    std::string text = normalize(glyph.text);
    if (text.empty()) return;
    if (!std::isfinite(size) || size < 0.1) return;

    double width = 0.5;
    if (!fz_font_t3_procs(context_, glyph.font) && glyph.gid >= 0) {
        fz_font* font = glyph.font;
        int gid = glyph.gid;
        fz_context* context = context_;
        float advance =
            mupdf::guarded(context, -1.0f, [&] { return fz_advance_glyph(context, font, gid, 0); });
        if (std::isfinite(advance) && advance >= 0) width = advance;
    }

    Point advance = apply(m, width, 0) - origin;
    double advance_length = length(advance);
    Point direction = advance_length > size * 0.001 ? (1 / advance_length) * advance
                                                    : (1 / size) * Point{-up.y, up.x};
    // From 0.2 em below to 0.8 em above the baseline, across the advance.
    Point corner = apply(m, 0, -0.2);
    PageRect box{corner.x, corner.y, corner.x, corner.y};
    for (Point p : {apply(m, width, -0.2), apply(m, 0, 0.8), apply(m, width, 0.8)})
        box = box.unite({p.x, p.y, p.x, p.y});

    bool seen = space_seen_;
    space_seen_ = false;

    Line* line = lines.empty() ? nullptr : &lines.back();
    if (line) {
        double h = std::max(line->size, size);
        Point offset = origin - line->origin;
        double along = dot(offset, line->direction);
        if (dot(direction, line->direction) < 0.98 ||
            std::abs(cross(line->direction, offset)) > 0.5 * h || along < line->end - 0.5 * h)
            line = nullptr;
    }

    GlyphSpan span{0, text.size(), box};
    if (!line) {
        Line fresh;
        fresh.origin = origin;
        fresh.direction = direction;
        fresh.size = size;
        fresh.end = dot(advance, direction);
        fresh.words.push_back(Word{text, {span}, 0, box});
        lines.push_back(std::move(fresh));
        return;
    }

    double along = dot(origin - line->origin, line->direction);
    double gap = (along - line->end) / size;
    line->end = std::max(line->end, dot(origin + advance - line->origin, line->direction));
    line->size = std::max(line->size, size);
    if (gap <= 0.15 && !seen) {
        Word& word = line->words.back();
        span.start = word.text.size();
        span.end = span.start + text.size();
        word.text += text;
        word.glyphs.push_back(span);
        word.bounds = word.bounds.unite(box);
    } else {
        line->words.push_back(Word{text, {span}, std::max(gap, 0.0), box});
    }
}

void Collector::path(const fz_path* path, const Transform& ctm, bool filled) {
    RectangleWalk walk;
    fz_context* context = context_;
    mupdf::guarded(context, 0, [&] {
        fz_walk_path(context, path, &rectangle_walker, &walk);
        return 0;
    });
    if (is_rectangle(walk)) {
        // A stroked rectangle along the axes is a frame or a rule, never a picture's part.
        PageRect box = rect_of(fz_transform_rect(walk.rect, matrix_of(ctm)));
        if (!axis_aligned(ctm)) {
            draw(box, Shape::Kind::Path);
        } else if (filled) {
            draw(box, Shape::Kind::Rectangle);
        }
        return;
    }
    fz_rect box = mupdf::guarded(context, fz_empty_rect, [&] {
        return fz_bound_path(context, path, nullptr, matrix_of(ctm));
    });
    draw(rect_of(box), Shape::Kind::Path);
}

void Collector::image(const Transform& ctm) {
    draw(rect_of(fz_transform_rect(fz_unit_rect, matrix_of(ctm))), Shape::Kind::Image);
}

void Collector::draw(PageRect rect, Shape::Kind kind) {
    if (watch_.poll()) return;
    PageRect cut = rect.cut(clips_.back());
    if (cut.empty() || !std::isfinite(cut.area())) return;
    if (shapes.size() >= shape_limit) return;
    if (kind != Shape::Kind::Image) {
        if (std::min(cut.width(), cut.height()) < 2 || cut.area() > clips_.front().area() / 2)
            return;
    }
    shapes.push_back({cut, kind});
}

void Collector::push_clip(PageRect rect) {
    watch_.poll();
    const PageRect& top = clips_.back();
    PageRect cut = rect.cut(top);
    if (cut.empty() || !std::isfinite(cut.area())) cut = {top.x0, top.y0, top.x0, top.y0};
    clips_.push_back(cut);
}

void Collector::pop_clip() {
    if (clips_.size() > 1) clips_.pop_back();
}

}  // namespace pdf::text
