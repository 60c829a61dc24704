/*
 * Table tests for the functions that turn key names, text and mouse events into the bytes a
 * terminal would send. No program or emulator is involved: the modes a program would have set are
 * passed in as a value, `{}` standing for the defaults. Errors go into the same tables as results,
 * compared by their message.
 */
#include "extensions/termemu/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace termemu::input {
namespace {

struct KeyCase {
    std::string text;
    Modes modes;
    std::string expected;  // the bytes, or the error message
};

TEST(KeyBytes, EncodesKeyTextsLikeAnXterm) {
    // Application cursor mode changes the plain arrow from `ESC [ A` to `ESC O A`; with a modifier
    // the sequence is the same in both modes.
    Modes app{.application_cursor = true};
    // Modifiers on named keys are sent as 1 plus Shift 1, Alt 2 and Ctrl 4: Shift+F1 has 2,
    // Ctrl+Up 5, Ctrl+Alt+Delete 1 + 2 + 4 = 7. Where there is no such parameter, Alt puts an ESC
    // in front. Ctrl with a letter keeps the low five bits, so `c`, 0x63, becomes 0x03. Ctrl+Space
    // is built with a length because a NUL in a plain literal would end the string.
    std::vector<KeyCase> cases = {
        {"Ctrl+C", {}, "\x03"},
        {"ctrl+c", {}, "\x03"},
        {"Ctrl+Shift+c", {}, "\x03"},
        {"Shift+Tab", {}, "\x1b[Z"},
        {"Alt+Shift+Tab", {}, "\x1b\x1b[Z"},
        {"Up", {}, "\x1b[A"},
        {"Up", app, "\x1bOA"},
        {"Ctrl+Up", {}, "\x1b[1;5A"},
        {"Ctrl+Up", app, "\x1b[1;5A"},
        {"F1", {}, "\x1bOP"},
        {"Shift+F1", {}, "\x1b[1;2P"},
        {"F5", {}, "\x1b[15~"},
        {"f05", {}, "\x1b[15~"},
        {"F12", {}, "\x1b[24~"},
        {"Ctrl+Alt+Delete", {}, "\x1b[3;7~"},
        {" PgDn ", {}, "\x1b[6~"},
        {"End", {}, "\x1b[F"},
        {"+", {}, "+"},
        {"Plus", {}, "+"},
        {"Ctrl+Space", {}, std::string(1, '\0')},
        {"Ctrl+[", {}, "\x1b"},
        {"Ctrl+?", {}, "\x7f"},
        {"Ctrl+Alt+_", {}, "\x1b\x1f"},
        {"A", {}, "A"},
        {"a", {}, "a"},
        {"Shift+a", {}, "A"},
        {"Shift+é", {}, "É"},
        {"Shift+ß", {}, "S"},  // upper-case mapping "SS"
        {"Alt+x", {}, "\x1bx"},
        {"Backspace", {}, "\x7f"},
        {"Ctrl+Backspace", {}, "\x08"},
        {"Shift+Enter", {}, "\r"},
        {"Alt+Escape", {}, "\x1b\x1b"},
        {"control+option+meta+Return", {}, "\x1b\r"},
        {"Ctrl++", {}, "Ctrl++ has no terminal encoding"},
        {"Ctrl+é", {}, "Ctrl+é has no terminal encoding"},
        {"a+", {}, "`a+` names no key"},
        {"Ctrl+ ", {}, "`Ctrl+` names no key"},
        {"+a", {}, "`` in `+a` is not a modifier; use Shift, Ctrl, or Alt"},
        {"Hyper+A", {}, "`Hyper` in `Hyper+A` is not a modifier; use Shift, Ctrl, or Alt"},
        {"F13",
         {},
         "unknown key `F13`; use a character or a name such as Enter, Tab, Escape, Up, "
         "PageDown, or F5"},
        {"F0",
         {},
         "unknown key `F0`; use a character or a name such as Enter, Tab, Escape, Up, "
         "PageDown, or F5"},
        {"Ctrl+Foo",
         {},
         "unknown key `Foo`; use a character or a name such as Enter, Tab, "
         "Escape, Up, PageDown, or F5"},
    };
    for (const auto& c : cases) {
        auto press = parse(c.text);
        // A key that cannot be parsed passes its error on in place of bytes, so both steps are
        // checked by one comparison.
        auto bytes = press ? key_bytes(*press, c.modes) : std::unexpected(press.error());
        EXPECT_EQ(bytes ? *bytes : bytes.error().message(), c.expected) << c.text;
    }
}

// A paste is stripped of end markers until none is left. In `ESC[20 ESC[201~ 1~c`, taking out the
// inner marker joins the rest into `ESC[201~c`, and a second pass leaves `c`. A start marker in
// the text is kept.
TEST(TextBytes, LineBreaksBecomeEnterAndPastesAreBracketedOnlyWhenAsked) {
    // A CR LF pair is one line break and gives one Enter, not two.
    EXPECT_EQ(text_bytes("a\r\nb\nc\rd"), "a\rb\rc\rd");
    EXPECT_EQ(paste_bytes("x\ny", {}), "x\ry");
    EXPECT_EQ(paste_bytes("x\ny", Modes{.bracketed_paste = true}), "\x1b[200~x\ry\x1b[201~");
    // No end marker inside the text ends the paste early, nor one made by taking another out.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::string>>{{"a\x1b[201~b\nrm -rf x\n",
                                                           "a"
                                                           "b\rrm -rf x\r"},
                                                          {"\x1b[20\x1b[201~1~c", "c"},
                                                          {"\x1b[201~\x1b[201~", ""},
                                                          {"\x1b[200~kept", "\x1b[200~kept"}})
        EXPECT_EQ(paste_bytes(text, Modes{.bracketed_paste = true}),
                  "\x1b[200~" + expected + "\x1b[201~")
            << text;
}

struct MouseCase {
    MouseReport report;
    MouseMode mode;
    MouseEncoding encoding;
    std::string expected;
};

TEST(MouseBytes, EncodesByModeAndEncoding) {
    using K = MouseKind;
    using M = MouseMode;
    using E = MouseEncoding;
    // The fields are kind, button, row and column, but reports carry the column first: row 5,
    // column 10 is sent as `10;5`.
    MouseReport press{K::Press, 0, 5, 10};
    MouseReport release{K::Release, 0, 5, 10};
    // The default encoding sends each number plus 32 in one byte, and 223 + 32 = 255 is the most
    // that fits.
    std::string past223 =
        "the mouse encoding of the program cannot report rows or columns past 223";
    // Default encoding: column 10 is byte 42, row 5 is 37, and a release is button 3, so 35. UTF-8
    // encoding: 224 + 32 = 256 takes the two bytes c4 80, and 2015 + 32 = 2047 is the last
    // two-byte character. Button codes add Shift 4, Alt 8, Ctrl 16, motion 32 and wheel 64: right
    // button with Shift and Alt is 2 + 4 + 8 = 14, wheel with Ctrl 64 + 16 = 80. Press mode drops
    // modifiers. An event the mode does not report gives no bytes, while having no mouse mode is
    // an error.
    std::vector<MouseCase> cases = {
        {press, M::PressRelease, E::Sgr, "\x1b[<0;10;5M"},
        {press, M::PressRelease, E::Default,
         std::string("\x1b[M") + char(32) + char(42) + char(37)},
        {release, M::PressRelease, E::Sgr, "\x1b[<0;10;5m"},
        {release, M::PressRelease, E::Default,
         std::string("\x1b[M") + char(35) + char(42) + char(37)},
        {{K::Press, 0, 224, 1}, M::PressRelease, E::Default, past223},
        {{K::Press, 0, 1, 224}, M::PressRelease, E::Default, past223},
        {{K::Press, 0, 224, 1}, M::PressRelease, E::Utf8, "\x1b[M !\xc4\x80"},
        {{K::Press, 0, 2016, 1},
         M::PressRelease,
         E::Utf8,
         "the mouse encoding of the program cannot report rows or columns past 2015"},
        {{K::Press, 0, 3000, 4000}, M::PressRelease, E::Sgr, "\x1b[<0;4000;3000M"},
        {{K::Wheel, 0, 1, 1, false, false, true}, M::PressRelease, E::Sgr, "\x1b[<80;1;1M"},
        {{K::Press, 2, 1, 1, true, true, false}, M::AnyMotion, E::Sgr, "\x1b[<14;1;1M"},
        {release, M::Press, E::Sgr, ""},
        {{K::Wheel, 1, 1, 1}, M::Press, E::Sgr, ""},
        {{K::Press, 1, 2, 3, true}, M::Press, E::Sgr, "\x1b[<1;3;2M"},
        {{K::Motion, 0, 1, 1}, M::PressRelease, E::Sgr, ""},
        {{K::Motion, 3, 1, 1}, M::ButtonMotion, E::Sgr, ""},
        {{K::Motion, 0, 1, 1}, M::ButtonMotion, E::Sgr, "\x1b[<32;1;1M"},
        {{K::Motion, 3, 1, 1}, M::AnyMotion, E::Sgr, "\x1b[<35;1;1M"},
        {press, M::None, E::Sgr,
         "the program has not enabled mouse reporting, so the terminal sends no mouse events"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The rows have no names, so a failure is reported by its index in the table, counted from
        // 0.
        const auto& c = cases[i];
        auto bytes = mouse_bytes(c.report, Modes{.mouse = c.mode, .encoding = c.encoding});
        EXPECT_EQ(bytes ? *bytes : bytes.error().message(), c.expected) << "case " << i;
    }
}

}  // namespace
}  // namespace termemu::input
