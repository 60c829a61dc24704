#pragma once

#include <optional>

extern "C" {
#include <mupdf/fitz.h>
}

namespace pdf::text {

// The rectangle that a path draws when it is one rectangle along its own axes: a single `re`,
// or a move and three or four lines along the axes, closed or not.
std::optional<fz_rect> rectangle(fz_context* context, const fz_path* path);

}  // namespace pdf::text
