#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace tui::ui::bar {
struct Bar;
}

// The spinner, and the row that tells what a running reply is doing.
namespace tui::ui::activity {

// The frame shown at a time on the spinner's clock (the reply's elapsed time or the wall clock).
std::string frame(std::chrono::nanoseconds time);
// The frame for the present wall-clock time.
std::string current();
std::string at(core::Time now);

// A blank row, then the spinner and "{label}… ({time} · Esc to interrupt)".
std::vector<std::string> render(const bar::Bar& bar, std::string_view label,
                                std::chrono::nanoseconds elapsed);

}  // namespace tui::ui::activity
