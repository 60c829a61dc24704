#pragma once

#include <optional>

#include "core/span.hpp"

// The few styles that the views use.
namespace extension_common::style {

inline core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

inline core::Style bold() {
    core::Style style;
    style.bold = true;
    return style;
}

inline core::Style colored(core::Color color) {
    core::Style style;
    style.color = color;
    return style;
}

inline core::Style on(core::Color background, bool dim = false) {
    core::Style style;
    style.background = background;
    style.dim = dim;
    return style;
}

}  // namespace extension_common::style
