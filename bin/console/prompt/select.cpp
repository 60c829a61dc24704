/*
 * Shows a list to pick from, which typing narrows down. Select::run owns the terminal and the
 * loop, while State holds the query, the matching items and the cursor, and turns events into a
 * step: go on, choose or cancel. The matches are indices into the items, and cursor and offset are
 * positions in matches, so a choice has to be mapped back through matches. Filtering rebuilds the
 * matches and resets both positions; render then moves offset to keep the cursor's row in view. In
 * consent mode typing and pasting don't filter.
 */
#include "bin/console/prompt/select.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <variant>

#include "bin/console/prompt/edit.hpp"
#include "bin/console/prompt/inline.hpp"
#include "bin/console/prompt/line.hpp"
#include "bin/console/prompt/terminal.hpp"
#include "core/text.hpp"
#include "tui/src/text.hpp"

namespace korvel::console::prompt::select {

using namespace style;

namespace {

// Pushes the label with the query's first match underlined, when lower-casing keeps the
// label's byte positions (so the match can be mapped back onto it).
void push_label(line::Line& row, const std::string& label, const std::string& query,
                const Style& base) {
    std::string folded = lower(label);
    std::string needle = lower(query);
    std::size_t at = std::string::npos;
    // Lower-casing can change the byte count: "İ" takes two bytes and its lower case three, and an
    // offset found in folded would then point elsewhere in label.
    if (!needle.empty() && folded.size() == label.size()) {
        at = folded.find(needle);
        // Equal totals can still hide shifts that cancel out, so both ends of the match must fall
        // between characters of the label.
        auto boundary = [&](std::size_t i) {
            return i >= label.size() || (static_cast<unsigned char>(label[i]) & 0xC0) != 0x80;
        };
        if (at != std::string::npos && !(boundary(at) && boundary(at + needle.size())))
            at = std::string::npos;
    }
    if (at == std::string::npos) {
        row.push(label, base);
        return;
    }
    Style underlined = base;
    underlined.underline = true;
    // For "GitHub" and the query "hub" the pieces are "Git", an underlined "Hub" and an empty
    // rest.
    row.push(label.substr(0, at), base)
        .push(label.substr(at, needle.size()), underlined)
        .push(label.substr(at + needle.size()), base);
}

}  // namespace

std::string lower(const std::string& text) {
    std::string out;
    // The root locale: lower case must not depend on the user's language (a Turkish "I").
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Keeps a pointer to the items, which must outlive the state and not change under it. A start past
// the end becomes the last item.
State::State(const std::vector<Item>& items, std::size_t start, bool consent)
    : items(&items),
      start(items.empty() ? 0 : std::min(start, items.size() - 1)),
      consent(consent) {
    filter("");
}

void State::filter(std::string text) {
    query = std::move(text);
    matches.clear();
    offset = 0;
    std::string needle = lower(query);
    std::vector<std::pair<int, std::size_t>> ranked;
    // Ranks a label that starts with the query 0, a label containing it 1 and a match in the
    // detail 2. For "git", the items "legit", "GitHub" and "Forge" with the detail "git hosting"
    // get 1, 0 and 2, so matches becomes 1, 0, 2. An empty query puts all items at rank 0.
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        std::string label = lower(item.label);
        if (label.starts_with(needle))
            ranked.emplace_back(0, i);
        else if (label.find(needle) != std::string::npos)
            ranked.emplace_back(1, i);
        else if (lower(item.detail).find(needle) != std::string::npos)
            ranked.emplace_back(2, i);
    }
    // Stable, so that items of the same rank keep their order in the list.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, index] : ranked)
        matches.push_back(index);
    // The cursor returns to the preselected item while it matches, else to the best match.
    auto at = std::find(matches.begin(), matches.end(), start);
    cursor = at == matches.end() ? 0 : static_cast<std::size_t>(at - matches.begin());
}

Step State::handle(const tui::event::Event& event) {
    using tui::event::KeyCode;
    if (const auto* paste = std::get_if<tui::event::Paste>(&event)) {
        if (consent) return Step::Next;
        std::string_view text = paste->text;
        text = text.substr(0, text.find_first_of("\r\n"));
        if (!text.empty()) filter(query + std::string(text));
        return Step::Next;
    }
    const auto* key = std::get_if<tui::event::Key>(&event);
    if (!key) return Step::Next;
    bool choose = false;
    switch (key->code) {
        case KeyCode::Char:
            if (key->ctrl) {
                char32_t c = key->character;
                if (c == U'c' || c == U'd') return Step::Cancel;
                if (c == U'j') choose = true;
                if (c == U'n') down();
                if (c == U'p') up();
                if (c == U'u') filter("");
            } else if (!key->alt && !consent) {
                filter(query + edit::utf8(key->character));
            }
            break;
        case KeyCode::Enter:
            choose = true;
            break;
        case KeyCode::Tab:
            if (key->shift)
                up();
            else
                down();
            break;
        case KeyCode::Up:
            up();
            break;
        case KeyCode::Down:
            down();
            break;
        case KeyCode::Home:
            first();
            break;
        case KeyCode::End:
            last();
            break;
        case KeyCode::Backspace: {
            if (query.empty()) break;
            std::string shorter = query;
            edit::pop_character(shorter);
            filter(std::move(shorter));
            break;
        }
        case KeyCode::Esc:
            if (query.empty()) return Step::Cancel;
            filter("");
            break;
        default:
            break;
    }
    // Enter with no matches does nothing, so a chosen cursor points at a real match.
    return choose && !matches.empty() ? Step::Choose : Step::Next;
}

void State::down() {
    if (!matches.empty()) cursor = (cursor + 1) % matches.size();
}

void State::up() {
    // Adding the size first keeps the unsigned value from going below zero: from 0 of 5, (0 + 5 -
    // 1) % 5 is 4.
    if (!matches.empty()) cursor = (cursor + matches.size() - 1) % matches.size();
}

std::vector<std::string> State::render(const std::string& label, std::size_t columns,
                                       std::size_t rows) {
    std::vector<std::string> out;
    auto header = line::Line::for_width(columns);
    header.push("?", colored_bold(accent)).push(" ").push(label, style::bold);
    if (!consent && query.empty())
        header.push("  ").push("type to filter", dim);
    else if (!consent)
        header.push("  ").push(query).push(" ", style::reverse);
    out.push_back(header.text());

    // Header and footer take two of the three rows held back: 24 rows show 8 items, 8 rows show 5,
    // and 4 or fewer show 1.
    std::size_t visible = std::clamp<std::size_t>(rows > 3 ? rows - 3 : 1, 1, 8);
    // Scrolls by the least that brings the cursor into view: with 8 visible, offset 0 and cursor
    // 8, offset becomes 1.
    if (cursor < offset) offset = cursor;
    if (cursor >= offset + visible) offset = cursor + 1 - visible;

    // Measured over all items rather than the matches, so the detail column stays put while
    // filtering.
    std::size_t widest = 0;
    for (const auto& item : *items)
        widest = std::max(widest, tui::text::width(core::text::escape_controls(item.label)));
    if (matches.empty())
        out.push_back(line::Line::for_width(columns).push("  No matches", dim).text());
    for (std::size_t position = offset; position < std::min(matches.size(), offset + visible);
         ++position) {
        const auto& item = (*items)[matches[position]];
        bool current = position == cursor;
        auto row = line::Line::for_width(columns);
        row.push(current ? "❯" : " ", colored(accent)).push(" ");
        push_label(row, item.label, query, current ? colored_bold(accent) : plain);
        // The marker and its space take two columns, which leaves three between the widest label
        // and the details.
        if (!item.detail.empty()) row.pad(widest + 5).push(item.detail, dim);
        out.push_back(row.text());
    }

    std::string footer = "  ↑↓ move · enter select · esc cancel";
    if (matches.size() > visible) footer += fmt::format(" · {}/{}", cursor + 1, matches.size());
    out.push_back(line::Line::for_width(columns).push(footer, dim).text());
    return out;
}

std::string summary(const std::string& label, const Item* chosen, std::size_t columns) {
    auto row = line::Line::for_width(columns);
    if (!chosen) {
        row.push("✖", colored(failure)).push(fmt::format(" {}", label), dim);
        return row.text();
    }
    row.push("✔", colored(success))
        .push(fmt::format(" {} ", label), dim)
        .push(chosen->label, colored(accent));
    return row.text();
}

std::expected<std::optional<std::size_t>, std::error_code> Select::run() const {
    auto terminal = terminal::Terminal::enable();
    if (!terminal) return std::unexpected(terminal.error());
    auto size = terminal->size();
    State state(items, start, consent);
    inplace::Inline drawn;
    auto drawing = drawn.draw(state.render(label, size.columns, size.rows));
    if (!drawing) return std::unexpected(drawing.error());
    // Done after the first draw, so that an Enter pressed before the question was visible can't
    // answer it.
    if (consent)
        if (auto discarded = terminal->discard_typed_ahead(); !discarded)
            return std::unexpected(discarded.error());
    auto end = [&](const Item* chosen) -> std::expected<void, std::error_code> {
        return drawn.finish({summary(label, chosen, size.columns)});
    };
    for (;;) {
        auto events = terminal->read();
        if (!events) return std::unexpected(events.error());
        if (events->empty()) continue;
        for (const auto& event : *events) {
            auto step = state.handle(event);
            if (step == Step::Next) continue;
            const Item* chosen =
                step == Step::Choose ? &items[state.matches[state.cursor]] : nullptr;
            auto done = end(chosen);
            if (!done) return std::unexpected(done.error());
            if (!chosen) return std::nullopt;
            // An index into items, not a position in the filtered list; events left in the batch
            // are dropped.
            return state.matches[state.cursor];
        }
        drawing = drawn.draw(state.render(label, size.columns, size.rows));
        if (!drawing) return std::unexpected(drawing.error());
    }
}

}  // namespace korvel::console::prompt::select
