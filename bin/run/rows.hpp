#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/span.hpp"

// A view as terminal rows, for the progress lines of `run`: plain for a file or pipe, styled
// and fitted to the console's width for the spinner. Spinner spans show the given text; a view's
// line feeds start new rows; control characters become spaces.
namespace korvel::run::rows {

// One line per row, without escape sequences.
std::vector<std::string> plain(const core::Spans& view, std::string_view spinner);

// One line per row with SGR styles, each cut to `width` columns with an ellipsis.
std::vector<std::string> styled(const core::Spans& view, std::size_t width,
                                std::string_view spinner);

// The SGR sequence of a style with its parameters in increasing order; empty for a plain style.
std::string sgr(const core::Style& style);

// Display columns of a text.
std::size_t width(std::string_view text);

// "7.3s", "4m 05s", "2h 03m".
std::string elapsed(std::chrono::nanoseconds duration);

}  // namespace korvel::run::rows
