#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/app/keymap.hpp"

namespace tui::app::keymap {
namespace {

using editor::Deletion;
using editor::motion::Motion;
using event::Key;
using event::KeyCode;

Key ch(char32_t c) {
    return Key::of(c);
}
Key code(KeyCode c) {
    return Key::of(c);
}

struct Case {
    Key key;
    std::optional<Action> action;
};

TEST(KeymapTest, MapsKeysToActions) {
    const std::vector<Case> cases = {
        // undo and redo
        {ch('z').with_ctrl(), Undo{}},  // byte 0x1A
        {ch('Z').with_super(), Undo{}},
        {ch('z').with_ctrl().with_shift(), Redo{}},
        {ch('z').with_alt(), std::nullopt},
        {ch('Z'), Insert{'Z'}},
        {ch('-').with_alt().with_shift(), Redo{}},  // "\033[45;4u"
        {ch('-').with_alt(), std::nullopt},
        {ch('-').with_super(), std::nullopt},
        {ch('-'), Insert{'-'}},
        {ch('_').with_alt(), Redo{}},
        {ch('_').with_ctrl(), Undo{}},
        // control keys
        {ch('a').with_ctrl(), Move{Motion::LineStart, false}},
        {ch('b').with_ctrl(), Move{Motion::Left, false}},
        {ch('c').with_ctrl(), Cancel{}},
        {ch('d').with_ctrl(), EndOfFile{}},
        {ch('e').with_ctrl(), Move{Motion::LineEnd, false}},
        {ch('f').with_ctrl(), Move{Motion::Right, false}},
        {ch('h').with_ctrl(), Delete{Deletion::Backward}},
        {ch('j').with_ctrl(), Newline{}},
        {ch('k').with_ctrl(), Delete{Deletion::ToLineEnd}},
        {ch('n').with_ctrl(), Next{}},
        {ch('p').with_ctrl(), Previous{}},
        {ch('u').with_ctrl(), Delete{Deletion::ToLineStart}},
        {ch('v').with_ctrl(), PasteImage{}},
        {ch('w').with_ctrl(), Delete{Deletion::WordBackward}},
        {ch('x').with_ctrl(), Cut{}},
        {ch('y').with_ctrl(), Yank{}},
        {ch('t').with_ctrl(), std::nullopt},
        {ch('`').with_ctrl(), std::nullopt},
        {ch('o').with_ctrl(), std::nullopt},
        {ch('A').with_ctrl(), std::nullopt},  // outside "_" to "y"
        // alt and super letters
        {ch('b').with_alt(), Move{Motion::WordLeft, false}},
        {ch('f').with_alt(), Move{Motion::WordRight, false}},
        {ch('d').with_alt(), Delete{Deletion::WordForward}},
        {ch('a').with_alt(), std::nullopt},
        {ch('x').with_super(), Cut{}},
        {ch('c').with_super(), Copy{}},
        {ch('v').with_super(), std::nullopt},
        {ch(U'é'), Insert{U'é'}},
        // special keys
        {code(KeyCode::Enter), Submit{}},
        {code(KeyCode::Enter).with_shift(), Newline{}},
        {code(KeyCode::Enter).with_alt(), Newline{}},
        {code(KeyCode::Enter).with_super(), Submit{}},
        {code(KeyCode::Tab), Complete{}},
        {code(KeyCode::Tab).with_shift(), std::nullopt},
        {code(KeyCode::Backspace), Delete{Deletion::Backward}},
        {code(KeyCode::Backspace).with_ctrl(), Delete{Deletion::WordBackward}},
        {code(KeyCode::Backspace).with_super().with_alt(), Delete{Deletion::ToLineStart}},
        {code(KeyCode::Delete), Delete{Deletion::Forward}},
        {code(KeyCode::Delete).with_alt(), Delete{Deletion::WordForward}},
        {code(KeyCode::Esc).with_ctrl(), Escape{}},
        {code(KeyCode::Up), Previous{}},
        {code(KeyCode::Up).with_shift(), Move{Motion::Up, true}},
        {code(KeyCode::Up).with_ctrl(), Move{Motion::Start, false}},
        {code(KeyCode::Down), Next{}},
        {code(KeyCode::Down).with_shift(), Move{Motion::Down, true}},
        {code(KeyCode::Down).with_super(), Move{Motion::End, false}},
        {code(KeyCode::Left), Move{Motion::Left, false}},
        {code(KeyCode::Left).with_shift(), Move{Motion::Left, true}},
        {code(KeyCode::Left).with_alt(), Move{Motion::WordLeft, false}},
        {code(KeyCode::Left).with_super(), Move{Motion::LineStart, false}},
        {code(KeyCode::Right).with_ctrl().with_shift(), Move{Motion::WordRight, true}},
        {code(KeyCode::Right).with_super(), Move{Motion::LineEnd, false}},
        {code(KeyCode::Home), Move{Motion::LineStart, false}},
        {code(KeyCode::Home).with_ctrl(), Move{Motion::Start, false}},
        {code(KeyCode::End), Move{Motion::LineEnd, false}},
        {code(KeyCode::End).with_super(), Move{Motion::End, false}},
        {code(KeyCode::PageUp), std::nullopt},
        {code(KeyCode::PageDown), std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(action(key), expected)
            << "key " << int(key.code) << " char " << int(key.character) << " shift " << key.shift
            << " alt " << key.alt << " ctrl " << key.ctrl << " super " << key.super;
}

}  // namespace
}  // namespace tui::app::keymap
