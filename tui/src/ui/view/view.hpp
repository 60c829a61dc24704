#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/span.hpp"
#include "core/time.hpp"

// Views (span lists) as rows of styled pieces, and styles as SGR sequences.
namespace tui::ui::view {

// One styled run of text inside one row; its text holds no line break or control character.
struct Piece {
    std::string text;
    std::string sgr;
    std::optional<std::string> link;
    bool background = false;
    friend bool operator==(const Piece&, const Piece&) = default;
};

using Row = std::vector<Piece>;

using Sgr = std::function<std::string(const core::Style&)>;

struct Context {
    std::string spinner;  // shown for every spinner span
    Sgr sgr;
    core::Time now;
};

// The 256-colour palette numbers of a colour.
int foreground(core::Color color);
int background(core::Color color);
inline constexpr int default_foreground = 250;

// The SGR sequence of a style; empty when it has no parameter.
std::string codes(const core::Style& style, bool default_foreground);
// With the default foreground 250 for a style without colour.
std::string sgr(const core::Style& style);
// Without it.
std::string text_sgr(const core::Style& style);

// "7.3s", "4m 05s", "2h 03m".
std::string elapsed(std::chrono::nanoseconds duration);

// Never empty: rendering starts from one empty row.
std::vector<Row> rows(const core::Spans& spans, const Context& context);
// Appends a piece to the last row; control characters become spaces.
void push(std::vector<Row>& rows, std::string_view text, const core::Style& style, const Sgr& sgr);
// Every row joined, line breaks becoming single spaces.
Row row(const core::Spans& spans, const Context& context);
std::string text(const Row& row);
// Whether the view changes with time.
bool animated(const core::Spans& spans);
Piece piece_in(std::string text, std::string sgr);

// One string per row, without any escape sequence.
std::vector<std::string> plain(const core::Spans& spans, std::string_view spinner);
// One string per row, in `text_sgr` styles, fitted to `width`.
std::vector<std::string> styled(const core::Spans& spans, std::size_t width,
                                std::string_view spinner);

}  // namespace tui::ui::view
