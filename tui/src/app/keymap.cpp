/*
 * Turns a key press into the prompt action it stands for, from the key alone and with no state.
 * `action` switches on the key code and sends characters to `character_action`, which hands Ctrl
 * combinations on to `control`. Where several modifiers are held, the order of the tests decides
 * which one wins, so reordering them changes the bindings.
 */
#include "tui/src/app/keymap.hpp"

namespace tui::app::keymap {

namespace {

using editor::Deletion;
using editor::motion::Motion;
using event::KeyCode;

std::optional<Action> character_action(const event::Key& key) {
    char32_t c = key.character;
    // Z comes before the general Ctrl test because `control` has no case for it. Both letter cases
    // match, but the shift flag alone chooses Redo over Undo.
    if (c == U'z' || c == U'Z') {
        if (key.ctrl || key.super) return key.shift ? Action(Redo{}) : Action(Undo{});
        if (key.alt) return std::nullopt;
        return Insert{c};
    }
    // Ctrl wins over Alt and Super here: Ctrl+Alt+B moves one character left, not one word.
    if (key.ctrl) return control(c);
    if (c == U'-') {
        // Alt+Shift with "-" gives Redo just as Alt with "_" does below, so either report of the
        // shifted key works.
        if (key.alt) return key.shift ? std::optional<Action>(Redo{}) : std::nullopt;
        if (key.super) return std::nullopt;
        return Insert{c};
    }
    if (key.alt) {
        switch (c) {
            case U'_':
                return Redo{};
            case U'b':
                return Move{Motion::WordLeft, false};
            case U'd':
                return Delete{Deletion::WordForward};
            case U'f':
                return Move{Motion::WordRight, false};
        }
        return std::nullopt;
    }
    if (key.super) {
        if (c == U'x') return Cut{};
        if (c == U'c') return Copy{};
        return std::nullopt;
    }
    return Insert{c};
}

}  // namespace

// Matches lowercase letters only; the decoder's `text_key` lowers capitals held with Ctrl before
// they get here.
std::optional<Action> control(char32_t c) {
    switch (c) {
        case U'_':
            return Undo{};
        case U'a':
            return Move{Motion::LineStart, false};
        case U'b':
            return Move{Motion::Left, false};
        case U'c':
            return Cancel{};
        case U'd':
            return EndOfFile{};
        case U'e':
            return Move{Motion::LineEnd, false};
        case U'f':
            return Move{Motion::Right, false};
        case U'h':
            return Delete{Deletion::Backward};
        // The decoder reads a line feed byte, 0x0A, as Ctrl+J, which breaks the line, and 0x0D as
        // Enter, which submits.
        case U'j':
            return Newline{};
        case U'k':
            return Delete{Deletion::ToLineEnd};
        case U'n':
            return Next{};
        case U'p':
            return Previous{};
        case U'u':
            return Delete{Deletion::ToLineStart};
        case U'v':
            return PasteImage{};
        case U'w':
            return Delete{Deletion::WordBackward};
        case U'x':
            return Cut{};
        case U'y':
            return Yank{};
    }
    return std::nullopt;  // Ctrl+` g i l m o q r s t, and everything outside "_" to "y"
}

std::optional<Action> action(const event::Key& key) {
    bool alt_or_ctrl = key.alt || key.ctrl;
    bool any = key.alt || key.ctrl || key.super;
    switch (key.code) {
        case KeyCode::Char:
            return character_action(key);
        case KeyCode::Enter:
            // Super is not tested, so Super+Enter submits.
            if (key.shift || alt_or_ctrl) return Newline{};
            return Submit{};
        case KeyCode::Tab:
            if (key.shift) return std::nullopt;
            return Complete{};
        case KeyCode::Backspace:
            // Super comes first: with Alt held as well, the deletion still reaches to the line's
            // start.
            if (key.super) return Delete{Deletion::ToLineStart};
            if (alt_or_ctrl) return Delete{Deletion::WordBackward};
            return Delete{Deletion::Backward};
        case KeyCode::Delete:
            if (alt_or_ctrl) return Delete{Deletion::WordForward};
            return Delete{Deletion::Forward};
        case KeyCode::Esc:
            return Escape{};
        case KeyCode::Up:
            // Only a bare Up browses earlier prompts. Shift alone moves by a line with selection,
            // and any other modifier jumps to the start of the text, selecting if Shift is held
            // too.
            if (any) return Move{Motion::Start, key.shift};
            if (key.shift) return Move{Motion::Up, true};
            return Previous{};
        case KeyCode::Down:
            if (any) return Move{Motion::End, key.shift};
            if (key.shift) return Move{Motion::Down, true};
            return Next{};
        case KeyCode::Left:
            if (key.super) return Move{Motion::LineStart, key.shift};
            if (alt_or_ctrl) return Move{Motion::WordLeft, key.shift};
            return Move{Motion::Left, key.shift};
        case KeyCode::Right:
            if (key.super) return Move{Motion::LineEnd, key.shift};
            if (alt_or_ctrl) return Move{Motion::WordRight, key.shift};
            return Move{Motion::Right, key.shift};
        case KeyCode::Home:
            // Alt does not count here, so Alt+Home stays within the line.
            if (key.ctrl || key.super) return Move{Motion::Start, key.shift};
            return Move{Motion::LineStart, key.shift};
        case KeyCode::End:
            if (key.ctrl || key.super) return Move{Motion::End, key.shift};
            return Move{Motion::LineEnd, key.shift};
        case KeyCode::PageUp:
        case KeyCode::PageDown:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tui::app::keymap
