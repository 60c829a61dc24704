#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The Markdown renderer's own text styles, independent of the span styles of views.
namespace tui::markdown::style {

struct Style {
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    // A 256-colour palette index.
    std::optional<std::uint8_t> colour;

    static Style coloured(std::uint8_t index) { return Style{.colour = index}; }
    bool plain() const { return *this == Style{}; }

    // The SGR sequence that selects this style from scratch (it always resets first).
    std::string sgr() const;
    void append_sgr(std::string& out) const;

    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace tui::markdown::style
