#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/src/app/editor/history.hpp"
#include "tui/src/app/editor/motion.hpp"

namespace tui::app::editor {

enum class Deletion : std::uint8_t {
    Backward,
    Forward,
    WordBackward,
    WordForward,
    ToLineStart,
    ToLineEnd,
};

// The text being composed in the prompt box: a cursor, an optional selection, a kill buffer,
// atoms (ranges such as image labels that act as one unit) and undo history. Positions are byte
// offsets on character boundaries.
class Editor {
  public:
    using Atom = history::Atom;
    // A change of the text: the bytes [start, start + removed) became [start, start + inserted).
    struct Change {
        std::size_t start = 0;
        std::size_t removed = 0;
        std::size_t inserted = 0;
    };

    void insert(char32_t c);
    void erase(Deletion deletion);  // the Part's `delete`, a C++ keyword
    void yank();
    void paste(std::string_view text);
    // Inserts `label` as one atom.
    void paste_atom(std::string_view label);
    void set(std::string_view text);
    // The text; the editor is left empty, without history (the kill buffer stays).
    std::string take();
    void undo();
    void redo();
    void move_to(motion::Motion motion, bool select);
    // Makes every occurrence of `needle` that overlaps no atom an atom.
    void mark(std::string_view needle);
    // The one primitive that changes the text.
    void replace(std::size_t start, std::size_t end, std::string_view text, history::Kind kind);

    std::optional<std::pair<std::size_t, std::size_t>> selection() const;
    // Ends the selection, leaving the cursor where it is.
    void clear_mark() { mark_.reset(); }
    std::optional<std::string> selected_text() const;

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    const std::vector<Atom>& atoms() const { return atoms_; }
    const std::string& kill_buffer() const { return kill_; }
    std::uint64_t revision() const { return revision_; }
    // The change of the text that made the current revision (none when only atoms or the cursor
    // changed), for views that follow the text piece by piece.
    const Change& change() const { return change_; }
    const history::History& history() const { return history_; }

  private:
    history::Snapshot snapshot() const;
    void restore(history::Snapshot snapshot);
    std::pair<std::size_t, std::size_t> widen(std::pair<std::size_t, std::size_t> range) const;
    // The selection widened by atoms, or the empty range at the cursor.
    std::pair<std::size_t, std::size_t> edit_range() const;

    std::string text_;
    std::size_t cursor_ = 0;
    std::optional<std::size_t> mark_;
    std::string kill_;
    std::vector<Atom> atoms_;
    history::History history_;
    std::uint64_t revision_ = 0;
    Change change_;
};

}  // namespace tui::app::editor
