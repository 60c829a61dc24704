#pragma once

#include <cmath>

#include "extensions/pdf/src/text/collector.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

// MuPDF's single-precision geometry in the page text's double precision.
namespace pdf::text {

inline Transform transform(fz_matrix m) {
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

inline Point apply(const Transform& m, double x, double y) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// `first` applied, then `second`.
inline Transform concat(const Transform& first, const Transform& second) {
    const auto& a = first;
    const auto& b = second;
    return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// A glyph's matrix in text space: the span's, placed at the item's origin. One unit is one em.
inline Transform glyph_matrix(const fz_text_span* span, const fz_text_item& item) {
    return {span->trm.a, span->trm.b, span->trm.c, span->trm.d, item.x, item.y};
}

inline PageRect rect_of(fz_rect r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

inline fz_matrix matrix_of(const Transform& m) {
    return {float(m[0]), float(m[1]), float(m[2]), float(m[3]), float(m[4]), float(m[5])};
}

inline bool axis_aligned(const Transform& m) {
    return (std::abs(m[1]) < 1e-9 && std::abs(m[2]) < 1e-9) ||
           (std::abs(m[0]) < 1e-9 && std::abs(m[3]) < 1e-9);
}

// Whether a path is one axis-aligned rectangle, found by walking it: a single `re`, or a move
// and three or four lines along the axes, closed or not.

}  // namespace pdf::text
