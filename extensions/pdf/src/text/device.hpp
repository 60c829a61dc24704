#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

namespace pdf::text {

class Collector;

// The MuPDF device whose callbacks pass on to the collector. A C++ exception thrown by the
// collector is kept in its `failure` and raises the cookie's abort flag, so that it never
// crosses MuPDF's frames. Null when MuPDF cannot make it.
fz_device* new_device(fz_context* context, Collector& collector, fz_cookie* cookie);

}  // namespace pdf::text
