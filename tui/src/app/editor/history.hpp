#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The editor's undo and redo stacks, with typing and erasing grouped into steps.
namespace tui::app::editor::history {

// A range of the text that behaves as one unit: [start, end).
using Atom = std::pair<std::size_t, std::size_t>;

struct Snapshot {
    std::string text;
    std::vector<Atom> atoms;
    std::size_t cursor = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What an edit was, for grouping: runs of Typing, or of Erasing, are one step; Separate always
// starts a step; Boundary (not an edit) makes the next edit start one.
enum class Kind : std::uint8_t { Typing, Erasing, Separate, Boundary };

// At most this many undo steps are kept.
inline constexpr std::size_t max_steps = 100;
// Beyond the step limit, the oldest snapshots go while both stacks hold more text than this
// (each step is a whole copy, so long texts would otherwise add up to gigabytes).
inline constexpr std::size_t max_text_bytes = 64 * 1024 * 1024;

class History {
  public:
    // Called before an edit of the given kind with the state it changes (copied only when the
    // edit starts a step).
    void record(Kind kind, const std::string& text, const std::vector<Atom>& atoms,
                std::size_t cursor);
    // The state to go back (or forward) to, with `state` kept for the way back; none when there
    // is none.
    std::optional<Snapshot> undo(Snapshot state);
    std::optional<Snapshot> redo(Snapshot state);
    void set_boundary() { last_ = Kind::Boundary; }
    void clear();

    std::size_t undo_steps() const { return undo_.size(); }
    std::size_t redo_steps() const { return redo_.size(); }
    std::size_t text_bytes() const { return bytes_; }

  private:
    void push(std::deque<Snapshot>& stack, Snapshot snapshot);
    Snapshot pop(std::deque<Snapshot>& stack);
    void trim(const std::deque<Snapshot>& newest);

    std::deque<Snapshot> undo_;
    std::deque<Snapshot> redo_;
    Kind last_ = Kind::Boundary;
    std::size_t bytes_ = 0;  // text held by both stacks
};

}  // namespace tui::app::editor::history
