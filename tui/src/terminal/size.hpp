#pragma once

#include <cstdint>

#include "core/result.hpp"

namespace tui::terminal {

struct Size {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The console window's size: "the console is unavailable" without a terminal, "terminal size is
// unavailable" when the terminal reports no usable size.
core::Result<Size> size();

}  // namespace tui::terminal
