/*
 * Drives an Editor through typing, erasing, pasting and cursor moves, then checks its text,
 * cursor, selection, atoms, kill buffer and undo history. The last test calls the motion functions
 * directly on plain strings. Positions are byte offsets into UTF-8 text, so a character such as
 * "é" counts as two. Most tests build on the state left by their earlier steps, so the order of
 * calls within a test matters.
 */
#include <string>

#include <gtest/gtest.h>

#include "tui/src/app/editor/editor.hpp"

namespace tui::app::editor {
namespace {

using motion::Motion;

// Inserts one character at a time, as keystrokes would, because undo grouping depends on separate
// insertions.
void type(Editor& editor, std::u32string_view text) {
    for (char32_t c : text)
        editor.insert(c);
}

// The space is a step of its own, so "ab cd" is undone in three: "cd", " ", "ab".
TEST(EditorTest, TypingGroupsIntoUndoSteps) {
    Editor editor;
    type(editor, U"ab cd");
    editor.undo();
    EXPECT_EQ(editor.text(), "ab ");
    editor.undo();
    EXPECT_EQ(editor.text(), "ab");
    editor.undo();
    EXPECT_EQ(editor.text(), "");
    // With nothing left to undo, the call must not count as a change, so the revision stays the
    // same.
    auto revision = editor.revision();
    editor.undo();
    EXPECT_EQ(editor.text(), "");
    EXPECT_EQ(editor.revision(), revision);

    type(editor, U"abc");
    // A cursor move ends the typing run; without it "x" would join the step of "abc" and one undo
    // would remove both.
    editor.move_to(Motion::Left, false);
    type(editor, U"x");
    EXPECT_EQ(editor.text(), "abxc");
    editor.undo();
    EXPECT_EQ(editor.text(), "abc");
    editor.undo();
    EXPECT_EQ(editor.text(), "");
}

TEST(EditorTest, ErasingRunsAreOneStepAndRedoIsClearedByANewEdit) {
    Editor editor;
    editor.set("abcd");
    editor.erase(Deletion::Backward);
    editor.erase(Deletion::Backward);
    EXPECT_EQ(editor.text(), "ab");
    editor.undo();
    EXPECT_EQ(editor.text(), "abcd");
    editor.redo();
    EXPECT_EQ(editor.text(), "ab");
    editor.undo();
    EXPECT_EQ(editor.history().redo_steps(), 1u);
    // A new edit drops the undone step, so the redo below has nothing to apply and leaves "abcdx".
    type(editor, U"x");
    EXPECT_EQ(editor.history().redo_steps(), 0u);
    editor.redo();
    EXPECT_EQ(editor.text(), "abcdx");
}

TEST(EditorTest, KeepsAtMostAHundredSteps) {
    Editor editor;
    // Each space is a separate step, so 150 of them overflow the history. The oldest 50 steps are
    // dropped, and their spaces remain however often undo is called.
    for (int i = 0; i < 150; ++i)
        editor.insert(' ');
    EXPECT_EQ(editor.history().undo_steps(), 100u);
    for (int i = 0; i < 150; ++i)
        editor.undo();
    EXPECT_EQ(editor.text(), std::string(50, ' '));
}

TEST(EditorTest, UndoTextStaysWithinItsMemoryLimit) {
    Editor editor;
    // A large text makes the byte limit matter, not just the limit on the number of steps.
    editor.paste(std::string(16 * 1024 * 1024, 'x'));
    for (int i = 0; i < 100; ++i)
        editor.insert(' ');
    EXPECT_LE(editor.history().text_bytes(), history::max_text_bytes);
    EXPECT_GE(editor.history().undo_steps(), 1u);
    editor.undo();  // the newest step is always kept
    EXPECT_EQ(editor.text().size(), 16u * 1024 * 1024 + 99);
    // The limit must also hold once steps have been undone and when one is redone.
    for (int i = 0; i < 10; ++i)
        editor.undo();
    EXPECT_LE(editor.history().text_bytes(), history::max_text_bytes);
    editor.redo();
    EXPECT_LE(editor.history().text_bytes(), history::max_text_bytes);
}

TEST(EditorTest, AtomsActAsOneUnit) {
    Editor editor;
    type(editor, U"a ");
    editor.paste_atom("[Image #1]");
    // An atom is a half-open byte range: the label has 10 bytes and starts after "a ", hence 2 to
    // 12.
    EXPECT_EQ(editor.atoms(), (std::vector<Editor::Atom>{{2, 12}}));
    editor.erase(Deletion::Backward);
    EXPECT_EQ(editor.text(), "a ");
    EXPECT_TRUE(editor.atoms().empty());

    editor.paste_atom("[Image #1]");
    editor.move_to(Motion::Left, false);
    EXPECT_EQ(editor.cursor(), 2u);
    editor.move_to(Motion::Right, false);
    EXPECT_EQ(editor.cursor(), 12u);

    // a selection over part of the label takes all of it
    editor.move_to(Motion::Start, false);
    editor.move_to(Motion::Right, true);
    editor.move_to(Motion::Right, true);
    editor.move_to(Motion::Right, true);
    EXPECT_EQ(editor.cursor(), 12u);  // stepping into the atom lands past it
    // Start and End first drop the old selection. Extending to the line start then selects 0 to
    // 12, and a plain Right collapses that to its right end.
    editor.move_to(Motion::Start, false);
    editor.move_to(Motion::End, false);
    editor.move_to(Motion::LineStart, true);
    editor.move_to(Motion::Right, false);
    EXPECT_EQ(editor.cursor(), 12u);
}

TEST(EditorTest, ReplacingAPartlySelectedAtomReplacesAllOfIt) {
    Editor editor;
    editor.paste_atom("[Image #1]");
    type(editor, U" b");
    editor.mark("b");  // plain text becomes an atom too
    EXPECT_EQ(editor.atoms(), (std::vector<Editor::Atom>{{0, 10}, {11, 12}}));
    editor.move_to(Motion::End, false);
    editor.move_to(Motion::Left, false);  // before "b"
    editor.move_to(Motion::Left, false);  // before " "
    editor.move_to(Motion::Left, true);   // into the label: stops at its start
    EXPECT_EQ(editor.selection(), (std::pair<std::size_t, std::size_t>{0, 10}));
    // Replacing 10 bytes by one moves everything after them back by 9, so the atom at 11 to 12
    // must follow to 2 to 3.
    editor.insert('x');
    EXPECT_EQ(editor.text(), "x b");
    EXPECT_EQ(editor.atoms(), (std::vector<Editor::Atom>{{2, 3}}));
}

TEST(EditorTest, LineDeletions) {
    Editor editor;
    editor.set("one\ntwo");
    editor.move_to(Motion::LineStart, false);
    // Already at the line start, the deletion takes the line feed before it and joins the two
    // lines. At the start of the text there is nothing to take, and the revision stays.
    editor.erase(Deletion::ToLineStart);
    EXPECT_EQ(editor.text(), "onetwo");
    EXPECT_EQ(editor.cursor(), 3u);
    editor.move_to(Motion::Start, false);
    auto revision = editor.revision();
    editor.erase(Deletion::ToLineStart);
    EXPECT_EQ(editor.text(), "onetwo");
    EXPECT_EQ(editor.revision(), revision);

    editor.set("ab\ncd");
    editor.move_to(Motion::Start, false);
    editor.erase(Deletion::ToLineEnd);
    EXPECT_EQ(editor.text(), "\ncd");
    EXPECT_EQ(editor.kill_buffer(), "ab");
    // With the cursor at the line's end, the same deletion removes the line feed itself.
    editor.erase(Deletion::ToLineEnd);
    EXPECT_EQ(editor.text(), "cd");
}

TEST(EditorTest, WordDeletionFillsTheKillBuffer) {
    Editor editor;
    editor.set("foo bar");
    editor.erase(Deletion::WordBackward);
    EXPECT_EQ(editor.text(), "foo ");
    EXPECT_EQ(editor.kill_buffer(), "bar");
    editor.yank();
    EXPECT_EQ(editor.text(), "foo bar");
    // Taking the text clears the undo history but keeps the kill buffer, so the killed word
    // outlives the text it came from.
    editor.take();
    EXPECT_EQ(editor.kill_buffer(), "bar");
    EXPECT_EQ(editor.history().undo_steps(), 0u);
}

TEST(EditorTest, PasteNormalisesLineEndsTabsAndControls) {
    Editor editor;
    // CR LF becomes one line feed, a tab four spaces, and the control character is dropped.
    editor.paste("a\r\nb\tc\x01");
    EXPECT_EQ(editor.text(), "a\nb    c");
    // A lone CR is a line end too, so CR followed by CR LF gives two line feeds.
    editor.paste("\r\r\n\x7f");
    EXPECT_EQ(editor.text(), "a\nb    c\n\n");
    // Nothing is left of this paste after filtering, so it adds no undo step to the two before it.
    editor.paste("\x01");
    EXPECT_EQ(editor.history().undo_steps(), 2u);
}

TEST(EditorTest, InsertIgnoresControlsButTheLineFeed) {
    Editor editor;
    // Unlike in a paste, a tab is ignored here rather than turned into spaces.
    for (char32_t c : {U'\x01', U'\t', U'\x7f', U'\x85', U'\n', U'é'})
        editor.insert(c);
    EXPECT_EQ(editor.text(), "\né");
}

TEST(EditorTest, SelectionWithShiftAndCollapse) {
    Editor editor;
    editor.set("abc");
    editor.move_to(Motion::Start, false);
    editor.move_to(Motion::Right, true);
    editor.move_to(Motion::Right, true);
    EXPECT_EQ(editor.selected_text(), "ab");
    // Without extending, Left goes to the start of the selection, 0, and not one character back
    // from the cursor, which would be 1.
    editor.move_to(Motion::Left, false);
    EXPECT_EQ(editor.cursor(), 0u);
    EXPECT_EQ(editor.selection(), std::nullopt);
}

TEST(MotionTest, WordsAndLines) {
    std::string_view text = "  foo_bar, baz";
    // Skips the two leading spaces and then the word, underscore included: 2 + 7 = 9.
    EXPECT_EQ(motion::word_right(text, 0), 9u);
    EXPECT_EQ(motion::word_left(text, text.size()), 11u);
    // Unicode letters and numbers are word characters (U+093F is a combining vowel sign)
    EXPECT_EQ(motion::word_right("कि x", 0), 6u);
    // The numeral takes 3 bytes and the fraction 2, so the word ends at 5. The no-break space
    // below is no word character and ends the word at 1.
    EXPECT_EQ(motion::word_right("Ⅻ½ x", 0), 5u);
    EXPECT_EQ(motion::word_right("a\u00a0b", 0), 1u);

    std::string_view lines = "abcdefgh\nab\nxyz";
    // On the first line Up goes to the start of the text, and on the last line Down goes to its
    // end.
    EXPECT_EQ(motion::target(lines, 4, Motion::Up), 0u);
    EXPECT_EQ(motion::target(lines, 13, Motion::Down), lines.size());
    EXPECT_EQ(motion::target(lines, 5, Motion::Down), 11u);     // column 5 onto "ab": its end
    EXPECT_EQ(motion::target(lines, 14, Motion::Up), 11u);      // column 2 onto "ab"
    EXPECT_EQ(motion::target("日本\nabc", 8, Motion::Up), 3u);  // columns count characters
    EXPECT_EQ(motion::previous("aé", 3), 1u);
    EXPECT_EQ(motion::next("éa", 0), 2u);
}

}  // namespace
}  // namespace tui::app::editor
