#pragma once

#include <type_traits>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
}

// Calls into MuPDF that may raise its errors. MuPDF unwinds by longjmp, so the call and its
// result hold nothing with a destructor, and no C++ exception is thrown inside it.
namespace pdf::mupdf {

template <class T, class F>
T guarded(fz_context* context, T fallback, F&& call) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    // Both live across the longjmp, so they are kept in memory, not in registers; a result of
    // class type is read only when no longjmp happened.
    volatile bool failed = false;
    std::conditional_t<std::is_scalar_v<T>, volatile T, T> result = fallback;
    fz_try(context) {
        result = call();
    }
    fz_catch(context) {
        failed = true;
    }
    return failed ? fallback : static_cast<T>(result);
}

}  // namespace pdf::mupdf
