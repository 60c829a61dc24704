#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tui/src/event/event.hpp"

namespace korvel::console::prompt::select {

struct Item {
    std::string label;
    std::string detail;  // may be empty
};

// What an event asks of a selection.
enum class Step { Next, Choose, Cancel };

// The running state of a selection over items that the caller keeps, started on the item at
// `start` (the last one when there are fewer), its default. A `consent` question (one whose
// choice starts a server, runs a command or grants a permission) has no query: typing and pastes
// leave it as it is, so that only a deliberate move takes it off its default.
struct State {
    explicit State(const std::vector<Item>& items, std::size_t start = 0, bool consent = false);

    // A new query: the matches are recomputed, the scroll goes back to the top and the cursor to
    // the default when it matches (always so for an empty query), else to the first match.
    void filter(std::string query);
    // Applies one input event; a choice is the match under the cursor.
    Step handle(const tui::event::Event& event);
    void down();
    void up();
    void first() { cursor = 0; }
    void last() { cursor = matches.empty() ? 0 : matches.size() - 1; }

    // The header, the visible items (or "No matches") and the footer.
    std::vector<std::string> render(const std::string& label, std::size_t columns,
                                    std::size_t rows);

    std::string query;
    std::vector<std::size_t> matches;  // item indexes in display order
    const std::vector<Item>* items;
    std::size_t start = 0;   // the default, an index in `items`
    std::size_t cursor = 0;  // a position in `matches`
    std::size_t offset = 0;  // the first visible position
    bool consent = false;
};

// A filterable list drawn in place on standard error. A `consent` question also discards the
// keys typed before it was drawn.
struct Select {
    std::string label;
    const std::vector<Item>& items;
    std::size_t start = 0;
    bool consent = false;

    // The index of the chosen item; none when cancelled.
    std::expected<std::optional<std::size_t>, std::error_code> run() const;
};

// The row that stays: the chosen label, or the cancellation.
std::string summary(const std::string& label, const Item* chosen, std::size_t columns);

// Lower case by Unicode's full case mapping.
std::string lower(const std::string& text);

}  // namespace korvel::console::prompt::select
