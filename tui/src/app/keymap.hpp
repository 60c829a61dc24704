/*
 * Defines the actions that a key can produce, one small struct for each, joined in the `Action`
 * variant. `action` and `control` return them by value, and a caller tells them apart by the type
 * held; only inserting, moving and deleting carry data. The defaulted comparisons let whole
 * actions be compared.
 */
#pragma once

#include <optional>
#include <variant>

#include "tui/src/app/editor/editor.hpp"
#include "tui/src/app/editor/motion.hpp"
#include "tui/src/event/key.hpp"

// What a key asks of the prompt.
namespace tui::app::keymap {

struct Insert {
    char32_t character;
    friend bool operator==(const Insert&, const Insert&) = default;
};
struct Newline {
    friend bool operator==(const Newline&, const Newline&) = default;
};
struct Submit {
    friend bool operator==(const Submit&, const Submit&) = default;
};
struct Complete {
    friend bool operator==(const Complete&, const Complete&) = default;
};
// `select` follows Shift on the arrow, Home and End keys; the Ctrl and Alt letter bindings leave
// it false.
struct Move {
    editor::motion::Motion motion;
    bool select;
    friend bool operator==(const Move&, const Move&) = default;
};
// Comes from a bare Up or from Ctrl+P; Up with a modifier gives a `Move` instead.
struct Previous {
    friend bool operator==(const Previous&, const Previous&) = default;
};
struct Next {
    friend bool operator==(const Next&, const Next&) = default;
};
struct Delete {
    editor::Deletion deletion;
    friend bool operator==(const Delete&, const Delete&) = default;
};
struct Yank {
    friend bool operator==(const Yank&, const Yank&) = default;
};
struct Undo {
    friend bool operator==(const Undo&, const Undo&) = default;
};
struct Redo {
    friend bool operator==(const Redo&, const Redo&) = default;
};
// Comes from Super+C, since Ctrl+C gives `Cancel`; `Cut` answers to X with either modifier.
struct Copy {
    friend bool operator==(const Copy&, const Copy&) = default;
};
struct Cut {
    friend bool operator==(const Cut&, const Cut&) = default;
};
struct PasteImage {
    friend bool operator==(const PasteImage&, const PasteImage&) = default;
};
struct Escape {
    friend bool operator==(const Escape&, const Escape&) = default;
};
struct Cancel {
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct EndOfFile {
    friend bool operator==(const EndOfFile&, const EndOfFile&) = default;
};
using Action = std::variant<Insert, Newline, Submit, Complete, Move, Previous, Next, Delete, Yank,
                            Undo, Redo, Copy, Cut, PasteImage, Escape, Cancel, EndOfFile>;

// The action of a key; none leaves the key to the shortcuts.
std::optional<Action> action(const event::Key& key);
// The action of Ctrl with a character from "_" to "y".
std::optional<Action> control(char32_t c);

}  // namespace tui::app::keymap
