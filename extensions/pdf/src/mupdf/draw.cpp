#include "extensions/pdf/src/mupdf/draw.hpp"

#include "extensions/pdf/src/mupdf/guard.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace pdf::mupdf {

namespace {

// MuPDF has no device that forwards to two others, so the draw device's drawing operations are
// wrapped: each polls the watch first and is skipped once the deadline has passed. One page is
// drawn at a time on a thread.
struct Hooked {
    const Watch* watch = nullptr;
    fz_device original;
};
thread_local Hooked hooked;

bool stopped() noexcept {
    return hooked.watch->poll();
}

void fill_path(fz_context* c, fz_device* d, const fz_path* p, int e, fz_matrix m, fz_colorspace* s,
               const float* k, float a, fz_color_params q) {
    if (!stopped()) hooked.original.fill_path(c, d, p, e, m, s, k, a, q);
}
void stroke_path(fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* t,
                 fz_matrix m, fz_colorspace* s, const float* k, float a, fz_color_params q) {
    if (!stopped()) hooked.original.stroke_path(c, d, p, t, m, s, k, a, q);
}
void fill_text(fz_context* c, fz_device* d, const fz_text* x, fz_matrix m, fz_colorspace* s,
               const float* k, float a, fz_color_params q) {
    if (!stopped()) hooked.original.fill_text(c, d, x, m, s, k, a, q);
}
void stroke_text(fz_context* c, fz_device* d, const fz_text* x, const fz_stroke_state* t,
                 fz_matrix m, fz_colorspace* s, const float* k, float a, fz_color_params q) {
    if (!stopped()) hooked.original.stroke_text(c, d, x, t, m, s, k, a, q);
}
void fill_shade(fz_context* c, fz_device* d, fz_shade* h, fz_matrix m, float a, fz_color_params q) {
    if (!stopped()) hooked.original.fill_shade(c, d, h, m, a, q);
}
void fill_image(fz_context* c, fz_device* d, fz_image* i, fz_matrix m, float a, fz_color_params q) {
    if (!stopped()) hooked.original.fill_image(c, d, i, m, a, q);
}
void fill_image_mask(fz_context* c, fz_device* d, fz_image* i, fz_matrix m, fz_colorspace* s,
                     const float* k, float a, fz_color_params q) {
    if (!stopped()) hooked.original.fill_image_mask(c, d, i, m, s, k, a, q);
}

void hook(fz_device* device, const Watch& watch) {
    hooked.watch = &watch;
    hooked.original = *device;
    if (device->fill_path) device->fill_path = fill_path;
    if (device->stroke_path) device->stroke_path = stroke_path;
    if (device->fill_text) device->fill_text = fill_text;
    if (device->stroke_text) device->stroke_text = stroke_text;
    if (device->fill_shade) device->fill_shade = fill_shade;
    if (device->fill_image) device->fill_image = fill_image;
    if (device->fill_image_mask) device->fill_image_mask = fill_image_mask;
}

}  // namespace

std::optional<Box> page_box(const Pdf& pdf, std::size_t index) {
    if (index >= pdf.page_count()) return std::nullopt;
    fz_context* context = pdf.context();
    pdf_document* document = pdf.document();
    fz_rect box = guarded(context, fz_empty_rect, [&] {
        pdf_page* page = pdf_load_page(context, document, static_cast<int>(index));
        fz_rect bounds = fz_empty_rect;
        fz_try(context) {
            bounds = pdf_bound_page(context, page);
        }
        fz_always(context) {
            fz_drop_page(context, reinterpret_cast<fz_page*>(page));
        }
        fz_catch(context) {
            fz_rethrow(context);
        }
        return bounds;
    });
    if (fz_is_empty_rect(box)) return std::nullopt;
    return Box{box.x0, box.y0, static_cast<double>(box.x1 - box.x0),
               static_cast<double>(box.y1 - box.y0)};
}

std::vector<std::uint8_t> draw_page(const Pdf& pdf, std::size_t index, const Transform& transform,
                                    std::uint32_t width, std::uint32_t height, const Watch& watch) {
    fz_context* context = pdf.context();
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 255);
    auto* samples = rgb.data();
    int w = static_cast<int>(width);
    int h = static_cast<int>(height);
    fz_matrix matrix{static_cast<float>(transform.a), static_cast<float>(transform.b),
                     static_cast<float>(transform.c), static_cast<float>(transform.d),
                     static_cast<float>(transform.e), static_cast<float>(transform.f)};

    fz_pixmap* pixmap = guarded(context, static_cast<fz_pixmap*>(nullptr), [&] {
        return fz_new_pixmap_with_data(context, fz_device_rgb(context), w, h, nullptr, 0, w * 3,
                                       samples);
    });
    fz_device* draw = pixmap ? guarded(context, static_cast<fz_device*>(nullptr),
                                       [&] { return fz_new_draw_device(context, matrix, pixmap); })
                             : nullptr;
    if (draw) {
        hook(draw, watch);
        run_page(context, pdf.document(), static_cast<int>(index), draw, watch);
        hooked.watch = nullptr;
    }
    fz_drop_device(context, draw);
    fz_drop_pixmap(context, pixmap);
    watch.check();
    return rgb;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const Pdf& pdf, const std::vector<std::uint8_t>& rgb, std::uint32_t width,
    std::uint32_t height) {
    fz_context* context = pdf.context();
    auto* samples = const_cast<unsigned char*>(rgb.data());
    int w = static_cast<int>(width);
    int h = static_cast<int>(height);
    fz_buffer* volatile buffer = nullptr;
    fz_pixmap* volatile pixmap = nullptr;
    volatile bool failed = false;
    fz_try(context) {
        pixmap = fz_new_pixmap_with_data(context, fz_device_rgb(context), w, h, nullptr, 0, w * 3,
                                         samples);
        buffer = fz_new_buffer_from_pixmap_as_png(context, pixmap, fz_default_color_params);
    }
    fz_always(context) {
        fz_drop_pixmap(context, pixmap);
    }
    fz_catch(context) {
        failed = true;
    }
    if (failed) return std::unexpected(std::string(fz_caught_message(context)));
    unsigned char* data = nullptr;
    std::size_t size = fz_buffer_storage(context, buffer, &data);
    std::vector<std::uint8_t> png(data, data + size);
    fz_drop_buffer(context, buffer);
    return png;
}

}  // namespace pdf::mupdf
