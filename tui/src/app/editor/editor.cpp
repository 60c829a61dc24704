#include "tui/src/app/editor/editor.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "tui/src/text.hpp"

namespace tui::app::editor {

namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

history::Snapshot Editor::snapshot() const {
    return {text_, atoms_, cursor_};
}

void Editor::restore(history::Snapshot snapshot) {
    change_ = {0, text_.size(), snapshot.text.size()};
    text_ = std::move(snapshot.text);
    atoms_ = std::move(snapshot.atoms);
    cursor_ = snapshot.cursor;
    mark_.reset();
    ++revision_;
}

std::pair<std::size_t, std::size_t> Editor::widen(std::pair<std::size_t, std::size_t> range) const {
    for (auto [start, end] : atoms_) {
        if (start < range.second && range.first < end) {
            range.first = std::min(range.first, start);
            range.second = std::max(range.second, end);
        }
    }
    return range;
}

std::pair<std::size_t, std::size_t> Editor::edit_range() const {
    if (auto selected = selection()) return widen(*selected);
    return {cursor_, cursor_};
}

void Editor::replace(std::size_t start, std::size_t end, std::string_view text,
                     history::Kind kind) {
    history_.record(kind, text_, atoms_, cursor_);
    text_.replace(start, end - start, text);
    change_ = {start, end - start, text.size()};
    auto shift =
        static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(end - start);
    std::erase_if(atoms_,
                  [&](const Atom& atom) { return atom.first < end && start < atom.second; });
    for (auto& atom : atoms_) {
        if (atom.first >= end) {
            atom.first += shift;
            atom.second += shift;
        }
    }
    cursor_ = start + text.size();
    mark_.reset();
    ++revision_;
}

void Editor::insert(char32_t c) {
    if (is_control(c) && c != '\n') return;
    bool selecting = selection().has_value();
    auto kind = c == '\n' || core::text::is_white_space(c) || selecting ? history::Kind::Separate
                                                                        : history::Kind::Typing;
    std::string encoded;
    text::append(encoded, c);
    auto [start, end] = edit_range();
    replace(start, end, encoded, kind);
}

void Editor::erase(Deletion deletion) {
    std::pair<std::size_t, std::size_t> range;
    if (auto selected = selection()) {
        range = *selected;
    } else {
        std::size_t p = cursor_;
        switch (deletion) {
            case Deletion::Backward:
                range = {motion::previous(text_, p), p};
                break;
            case Deletion::Forward:
                range = {p, motion::next(text_, p)};
                break;
            case Deletion::WordBackward:
                range = {motion::word_left(text_, p), p};
                break;
            case Deletion::WordForward:
                range = {p, motion::word_right(text_, p)};
                break;
            case Deletion::ToLineStart: {
                std::size_t start = motion::line_start(text_, p);
                range = start == p && p > 0 ? std::pair{p - 1, p} : std::pair{start, p};
                break;
            }
            case Deletion::ToLineEnd: {
                std::size_t end = motion::line_end(text_, p);
                range = end == p ? std::pair{p, motion::next(text_, p)} : std::pair{p, end};
                break;
            }
        }
    }
    range = widen(range);
    if (range.first == range.second) return;
    bool erasing = deletion == Deletion::Backward || deletion == Deletion::Forward;
    if (!erasing) kill_ = text_.substr(range.first, range.second - range.first);
    replace(range.first, range.second, "",
            erasing ? history::Kind::Erasing : history::Kind::Separate);
}

void Editor::yank() {
    if (kill_.empty()) return;
    auto [start, end] = edit_range();
    std::string kill = kill_;
    replace(start, end, kill, history::Kind::Separate);
}

void Editor::paste(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = text::decode(text, i);
        if (c.code == '\r') {
            clean += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c.code == '\t') {
            clean += "    ";
        } else if (!is_control(c.code) || c.code == '\n') {
            clean.append(text, i, c.length);
        }
        i += c.length;
    }
    if (clean.empty()) return;
    auto [start, end] = edit_range();
    replace(start, end, clean, history::Kind::Separate);
}

void Editor::paste_atom(std::string_view label) {
    auto [start, end] = edit_range();
    replace(start, end, label, history::Kind::Separate);
    Atom atom{start, start + label.size()};
    atoms_.insert(std::upper_bound(atoms_.begin(), atoms_.end(), atom), atom);
}

void Editor::set(std::string_view text) {
    replace(0, text_.size(), text, history::Kind::Separate);
}

std::string Editor::take() {
    change_ = {0, text_.size(), 0};
    std::string text = std::move(text_);
    text_.clear();
    cursor_ = 0;
    mark_.reset();
    atoms_.clear();
    history_.clear();
    ++revision_;
    return text;
}

void Editor::undo() {
    if (auto back = history_.undo(snapshot())) restore(std::move(*back));
}

void Editor::redo() {
    if (auto forward = history_.redo(snapshot())) restore(std::move(*forward));
}

void Editor::move_to(motion::Motion motion, bool select) {
    history_.set_boundary();
    if (select) {
        if (!mark_) mark_ = cursor_;
    } else if (mark_) {
        auto selected = selection();
        mark_.reset();
        if (selected && motion == motion::Motion::Left) {
            cursor_ = selected->first;
            return;
        }
        if (selected && motion == motion::Motion::Right) {
            cursor_ = selected->second;
            return;
        }
    }
    std::size_t target = motion::target(text_, cursor_, motion);
    for (auto [start, end] : atoms_) {
        if (start < target && target < end) {
            target = target < cursor_ ? start : end;
            break;
        }
    }
    cursor_ = target;
}

void Editor::mark(std::string_view needle) {
    if (needle.empty()) return;
    for (std::size_t at = text_.find(needle); at != std::string::npos;
         at = text_.find(needle, at + needle.size())) {
        Atom atom{at, at + needle.size()};
        bool overlaps = std::any_of(atoms_.begin(), atoms_.end(), [&](const Atom& other) {
            return other.first < atom.second && atom.first < other.second;
        });
        if (!overlaps) atoms_.insert(std::upper_bound(atoms_.begin(), atoms_.end(), atom), atom);
    }
}

std::optional<std::pair<std::size_t, std::size_t>> Editor::selection() const {
    if (!mark_ || *mark_ == cursor_) return std::nullopt;
    return std::pair{std::min(*mark_, cursor_), std::max(*mark_, cursor_)};
}

std::optional<std::string> Editor::selected_text() const {
    auto selected = selection();
    if (!selected) return std::nullopt;
    return text_.substr(selected->first, selected->second - selected->first);
}

}  // namespace tui::app::editor
