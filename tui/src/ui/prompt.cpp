#include "tui/src/ui/prompt.hpp"

#include <algorithm>

#include "tui/src/app/app.hpp"
#include "tui/src/terminal/colour.hpp"
#include "tui/src/ui/widgets.hpp"

namespace tui::ui::prompt {

namespace {

constexpr std::string_view placeholder = "Send a message, or type / for commands";
constexpr std::string_view dim = "\033[2m";

const std::vector<text::Segment>& wrapped(const app::editor::Editor& editor, std::size_t width,
                                          Scroll& scroll) {
    const auto& text = editor.text();
    auto revision = editor.revision();
    if (scroll.revision == revision && scroll.width == width && !scroll.lines.empty())
        return scroll.lines;
    if (scroll.revision + 1 == revision && scroll.width == width && !scroll.lines.empty()) {
        auto change = editor.change();  // the one change since the last wrap
        text::rewrap(scroll.lines, text, width, change.start, change.removed, change.inserted);
    } else {
        scroll.lines = text::wrap(text, width);
    }
    scroll.revision = revision;
    scroll.width = width;
    return scroll.lines;
}

}  // namespace

std::optional<std::string> scrollbar_cell(const std::optional<bar::Thumb>& thumb,
                                          std::size_t line) {
    if (!thumb) return std::nullopt;
    return terminal::colour::sgr("", std::nullopt, thumb->contains(line) ? 75 : 238);
}

styled::Styled content(const std::string& text, text::Segment line,
                       std::optional<std::pair<std::size_t, std::size_t>> selection) {
    std::string_view all = text;
    auto white = terminal::colour::sgr("", 255);
    auto selected = terminal::colour::sgr("7", 255);
    styled::Styled out;
    if (!selection || selection->second <= line.start || selection->first >= line.end) {
        out.push(all.substr(line.start, line.end - line.start), white);
        return out;
    }
    auto from = std::max(selection->first, line.start);
    auto to = std::min(selection->second, line.end);
    out.push(all.substr(line.start, from - line.start), white);
    out.push(all.substr(from, to - from), selected);
    out.push(all.substr(to, line.end - to), white);
    return out;
}

frame::Frame input(const bar::Bar& bar, app::App& app, const std::optional<std::string>& preview,
                   const std::optional<std::string>& hint, std::size_t most_lines, Scroll& scroll) {
    const auto& editor = app.editor();
    const auto& text = editor.text();
    frame::Frame frame;
    if (text.empty()) {
        auto shown = hint ? std::string_view(*hint) : placeholder;
        frame.rows.push_back(bar.row(
            styled::Styled::fit({{std::string(shown), std::string(dim)}}, bar.text_width())));
        frame.cursor_column = 3;
        return frame;
    }
    const auto& lines = wrapped(editor, bar.text_width(), scroll);
    auto cursor = editor.cursor();
    // The last line that starts at or before the cursor.
    auto after =
        std::upper_bound(lines.begin(), lines.end(), cursor,
                         [](std::size_t at, const text::Segment& s) { return at < s.start; });
    std::size_t at =
        after == lines.begin() ? 0 : static_cast<std::size_t>(after - lines.begin()) - 1;
    auto column =
        text::width(std::string_view(text).substr(lines[at].start, cursor - lines[at].start)) + 3;
    auto visible = std::min(lines.size(), most_lines);
    scroll.scroll = std::min(scroll.scroll, lines.size() - visible);
    if (at < scroll.scroll) scroll.scroll = at;
    if (at >= scroll.scroll + visible) scroll.scroll = at - visible + 1;
    auto thumb =
        lines.size() > most_lines ? bar::thumb(lines.size(), visible, scroll.scroll) : std::nullopt;
    auto selection = editor.selection();
    for (std::size_t i = 0; i < visible; ++i) {
        auto line = lines[scroll.scroll + i];
        auto row = content(text, line, selection);
        if (line.end == text.size() && preview) {
            auto room = bar.text_width() > row.width() ? bar.text_width() - row.width() : 0;
            row.push(text::truncate(*preview, room), dim);
        }
        auto cell = scrollbar_cell(thumb, i);
        frame.rows.push_back(bar.row(row, cell));
    }
    frame.cursor_row = static_cast<std::uint16_t>(at - scroll.scroll);
    frame.cursor_column = static_cast<std::uint16_t>(std::min<std::size_t>(column, 0xFFFF));
    return frame;
}

frame::Frame render(app::App& app, std::size_t width, std::size_t height, Scroll& scroll) {
    bar::Bar bar{width, 1, widgets::accent(app).value_or(75)};
    std::optional<std::string> preview;
    if (auto list = app.suggestions()) preview = list->hint(app.editor());
    auto hint = app.hint();
    if (height < 5) return input(bar, app, preview, hint, std::max<std::size_t>(height, 1), scroll);
    auto lines = input(bar, app, preview, hint, std::min<std::size_t>(height - 4, 10), scroll);
    frame::Frame frame;
    frame.rows.push_back(bar.blank());
    std::move(lines.rows.begin(), lines.rows.end(), std::back_inserter(frame.rows));
    frame.rows.push_back(bar.blank());
    frame.rows.push_back(
        bar.row(widgets::command_bar(app, std::max<std::size_t>(width > 6 ? width - 6 : 0, 1))));
    frame.rows.push_back(bar.blank());
    frame.cursor_row = static_cast<std::uint16_t>(lines.cursor_row + 1);
    frame.cursor_column = lines.cursor_column;
    return frame;
}

}  // namespace tui::ui::prompt
