#include "tui/src/app/editor/history.hpp"

namespace tui::app::editor::history {

void History::record(Kind kind, const std::string& text, const std::vector<Atom>& atoms,
                     std::size_t cursor) {
    while (!redo_.empty())
        pop(redo_);
    if (kind == Kind::Separate || kind != last_) {
        push(undo_, Snapshot{text, atoms, cursor});
        if (undo_.size() > max_steps) {
            bytes_ -= undo_.front().text.size();
            undo_.pop_front();
        }
        trim(undo_);
        last_ = kind;
    }
}

std::optional<Snapshot> History::undo(Snapshot state) {
    last_ = Kind::Boundary;
    if (undo_.empty()) return std::nullopt;
    Snapshot back = pop(undo_);
    push(redo_, std::move(state));
    trim(redo_);
    return back;
}

std::optional<Snapshot> History::redo(Snapshot state) {
    last_ = Kind::Boundary;
    if (redo_.empty()) return std::nullopt;
    Snapshot forward = pop(redo_);
    push(undo_, std::move(state));
    trim(undo_);
    return forward;
}

void History::clear() {
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
    last_ = Kind::Boundary;
}

void History::push(std::deque<Snapshot>& stack, Snapshot snapshot) {
    bytes_ += snapshot.text.size();
    stack.push_back(std::move(snapshot));
}

Snapshot History::pop(std::deque<Snapshot>& stack) {
    Snapshot top = std::move(stack.back());
    stack.pop_back();
    bytes_ -= top.text.size();
    return top;
}

// Drops the oldest undo steps, then the farthest redo steps, until the text fits; the snapshot
// just pushed onto `newest` always stays.
void History::trim(const std::deque<Snapshot>& newest) {
    while (bytes_ > max_text_bytes && undo_.size() + redo_.size() > 1) {
        bool from_undo = !undo_.empty() && !(&newest == &undo_ && undo_.size() == 1);
        auto& stack = from_undo ? undo_ : redo_;
        bytes_ -= stack.front().text.size();
        stack.pop_front();
    }
}

}  // namespace tui::app::editor::history
