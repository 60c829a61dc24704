#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/time.hpp"
#include "core/variant.hpp"

namespace core {

enum class Color { Red, Green, Yellow, Blue, Magenta, Cyan, White, Gray };

struct Style {
    std::optional<Color> color;
    std::optional<Color> background;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool reverse = false;

    friend bool operator==(const Style&, const Style&) = default;
};

// One styled piece of a view.
struct Span {
    struct Text {
        Style style;
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Spinner {
        Style style;
        friend bool operator==(const Spinner&, const Spinner&) = default;
    };
    struct Link {
        Style style;
        std::string text;
        std::string url;
        friend bool operator==(const Link&, const Link&) = default;
    };
    // The time from `since` to `until`, or to the moment of display while `until` is absent.
    struct Elapsed {
        Style style;
        Time since;
        std::optional<Time> until;
        friend bool operator==(const Elapsed&, const Elapsed&) = default;
    };
    struct Code {
        Style style;
        std::string language;
        std::string text;
        friend bool operator==(const Code&, const Code&) = default;
    };

    using Kind = std::variant<Text, Spinner, Link, Elapsed, Code>;
    Kind kind;

    template <KindOf<Span, Kind> T>
    Span(T&& kind) : kind(std::forward<T>(kind)) {}
    static Span text(std::string text, Style style = {}) { return Text{style, std::move(text)}; }

    const Style& style() const {
        return std::visit([](const auto& span) -> const Style& { return span.style; }, kind);
    }

    friend bool operator==(const Span&, const Span&) = default;
};

using Spans = std::vector<Span>;

}  // namespace core
