#pragma once

#include <ostream>
#include <string>

#include "core/span.hpp"

// Short spellings of the spans the views produce, and a readable form for failure messages.
namespace view_test {

inline core::Style with(bool dim, bool bold = false) {
    core::Style style;
    style.dim = dim;
    style.bold = bold;
    return style;
}

inline core::Span plain(std::string text) {
    return core::Span::text(std::move(text));
}
inline core::Span dim(std::string text) {
    return core::Span::text(std::move(text), with(true));
}
inline core::Span bold(std::string text) {
    return core::Span::text(std::move(text), with(false, true));
}
inline core::Span colored(std::string text, core::Color color) {
    core::Style style;
    style.color = color;
    return core::Span::text(std::move(text), style);
}
inline core::Span on(std::string text, core::Color background, bool dim = false) {
    core::Style style;
    style.background = background;
    style.dim = dim;
    return core::Span::text(std::move(text), style);
}
inline core::Span spinner() {
    core::Style style;
    style.color = core::Color::Blue;
    return core::Span::Spinner{style};
}

}  // namespace view_test

namespace core {

inline void PrintTo(const Style& style, std::ostream* out) {
    static const char* names[] = {"red",     "green", "yellow", "blue",
                                  "magenta", "cyan",  "white",  "gray"};
    if (style.color) *out << names[static_cast<int>(*style.color)] << ' ';
    if (style.background) *out << "on-" << names[static_cast<int>(*style.background)] << ' ';
    if (style.bold) *out << "bold ";
    if (style.dim) *out << "dim ";
    if (style.italic) *out << "italic ";
    if (style.underline) *out << "underline ";
    if (style.strikethrough) *out << "strike ";
    if (style.reverse) *out << "reverse ";
}

inline void PrintTo(const Span& span, std::ostream* out) {
    *out << '[';
    PrintTo(span.style(), out);
    if (auto* t = std::get_if<Span::Text>(&span.kind)) *out << '"' << t->text << '"';
    if (std::holds_alternative<Span::Spinner>(span.kind)) *out << "spinner";
    if (auto* l = std::get_if<Span::Link>(&span.kind))
        *out << "link \"" << l->text << "\" " << l->url;
    if (auto* c = std::get_if<Span::Code>(&span.kind)) *out << "code \"" << c->text << '"';
    if (std::holds_alternative<Span::Elapsed>(span.kind)) *out << "elapsed";
    *out << ']';
}

}  // namespace core
