#include "bin/interactive/choices.hpp"

#include <algorithm>

#include "extensions/common/view.hpp"

namespace korvel::interactive::choices {

namespace {

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

core::Spans view(const std::string& title, const std::vector<Choice>& choices) {
    std::size_t width = 0;
    for (const auto& choice : choices)
        width = std::max(width, characters(choice.name));
    core::Style bold;
    bold.bold = true;
    core::Style dim;
    dim.dim = true;
    core::Style green;
    green.color = core::Color::Green;
    core::Spans view{core::Span::text(title, bold)};
    std::vector<core::Spans> rows;
    for (const auto& choice : choices) {
        core::Spans row;
        row.push_back(choice.current ? core::Span::text("●", green) : core::Span::text(" "));
        row.push_back(core::Span::text(" "));
        auto name = choice.name + std::string(width - characters(choice.name), ' ');
        row.push_back(choice.current ? core::Span::text(std::move(name), bold)
                                     : core::Span::text(std::move(name)));
        if (!choice.description.empty())
            row.push_back(core::Span::text(
                "  " + extension_common::view::single_line(choice.description), dim));
        rows.push_back(std::move(row));
    }
    auto listed = extension_common::view::rows(rows);
    view.insert(view.end(), listed.begin(), listed.end());
    return view;
}

core::Spans hint(std::string text) {
    core::Style dim;
    dim.dim = true;
    return {core::Span::text(std::move(text), dim)};
}

}  // namespace korvel::interactive::choices
