#include "extensions/pdf/src/text/device.hpp"

#include <exception>

#include "extensions/pdf/src/mupdf/guard.hpp"
#include "extensions/pdf/src/text/collector.hpp"
#include "extensions/pdf/src/text/matrix.hpp"

namespace pdf::text {

namespace {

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

fz_device* new_device(fz_context* context, Collector& collector, fz_cookie* cookie) {
    auto* device = mupdf::guarded(context, static_cast<Device*>(nullptr), [&] {
        return static_cast<Device*>(
            static_cast<void*>(fz_new_device_of_size(context, sizeof(Device))));
    });
    if (!device) return nullptr;
    device->collector = &collector;
    device->cookie = cookie;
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
    return &device->base;
}

}  // namespace pdf::text
