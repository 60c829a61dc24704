#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/browser/src/keys.hpp"

namespace {

using browser::keys::Key;

// The combo as one line: modifiers, then key/code/key code/text.
std::string show(std::string_view chord) {
    auto combo = browser::keys::parse(chord);
    if (!combo) return "error: " + combo.error();
    std::string out;
    for (const auto& [key, bit] : combo->modifiers)
        out += fmt::format("{}/{}/{}/{}/{} ", key.key, key.code, key.key_code, key.location, bit);
    const auto& key = combo->key;
    out += fmt::format("{}|{}|{}|{}", key.key, key.code, key.key_code,
                       key.text ? fmt::format("`{}`", *key.text) : "-");
    EXPECT_EQ(key.location, 0u) << chord;
    EXPECT_TRUE(combo->commands.empty());
    return out;
}

std::string unknown(std::string_view name) {
    return fmt::format(
        "error: unknown key `{}`; use a character or a name such as Enter, Tab, Escape, "
        "ArrowDown, or F5",
        name);
}

std::string not_modifier(std::string_view part, std::string_view input) {
    return fmt::format(
        "error: `{}` in `{}` is not a modifier; use Shift, Control, Alt, Meta, or ControlOrMeta",
        part, input);
}

TEST(Keys, ParsesChords) {
    const std::string control = "Control/ControlLeft/17/1/2 ";
    struct Case {
        std::string_view chord;
        std::string expected;
    };
    const Case cases[] = {
        {"+", "+|Equal|187|`+`"},
        {"Control++", control + "+|Equal|187|`+`"},
        {"++", not_modifier("", "++")},
        {"a+", "error: `a+` names no key"},
        {"Control+", "error: `Control+` names no key"},
        {"", "error: `` names no key"},
        {" \t", "error: `` names no key"},
        {" Control + a ", control + "a|KeyA|65|`a`"},
        {"Control+ Foo", unknown(" Foo")},
        {"Hyper+a", not_modifier("Hyper", "Hyper+a")},
        {"ctrl+ctrl+a", control + "a|KeyA|65|`a`"},
        {"Control+ControlOrMeta+a", control + "a|KeyA|65|`a`"},
        {"CmdOrCtrl+Control+a", control + "a|KeyA|65|`a`"},
        {"Alt+Meta+Shift+x",
         "Alt/AltLeft/18/1/1 Meta/MetaLeft/91/1/4 Shift/ShiftLeft/16/1/8 X|KeyX|88|`X`"},
        {"option+cmd+Tab", "Alt/AltLeft/18/1/1 Meta/MetaLeft/91/1/4 Tab|Tab|9|-"},
        {"Shift", unknown("Shift")},
        {"Shift+Shift", unknown("Shift")},
        {"esc", "Escape|Escape|27|-"},
        {"ESCAPE", "Escape|Escape|27|-"},
        {"Escape", "Escape|Escape|27|-"},
        {"SPACE", " |Space|32|` `"},
        {"plus", "+|Equal|187|`+`"},
        {"pgdn", "PageDown|PageDown|34|-"},
        {"return", "Enter|Enter|13|`\r`"},
        {"contextmenu", "ContextMenu|ContextMenu|93|-"},
        {"f5", "F5|F5|116|-"},
        {"F05", "F5|F5|116|-"},
        {"F24", "F24|F24|135|-"},
        {"F25", unknown("F25")},
        {"F0", unknown("F0")},
        {"F-1", unknown("F-1")},
        {"Fx", unknown("Fx")},
        {"F", "F|KeyF|70|`F`"},
        {"Enter", "Enter|Enter|13|`\r`"},
        {"Tab", "Tab|Tab|9|-"},
        {"ArrowLeft", "ArrowLeft|ArrowLeft|37|-"},
        {"Shift+Enter", "Shift/ShiftLeft/16/1/8 Enter|Enter|13|`\r`"},
        {"Shift+1", "Shift/ShiftLeft/16/1/8 !|Digit1|49|`!`"},
        {"Shift+=", "Shift/ShiftLeft/16/1/8 +|Equal|187|`+`"},
        {"Shift+a", "Shift/ShiftLeft/16/1/8 A|KeyA|65|`A`"},
        {"Shift+ß", "Shift/ShiftLeft/16/1/8 SS||0|`SS`"},
        {"Shift+é", "Shift/ShiftLeft/16/1/8 É||0|`É`"},
        {"@", "@|Digit2|50|`@`"},
        {"é", "é||0|`é`"},
        {"ab", unknown("ab")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.chord), c.expected) << "chord `" << c.chord << "`";
}

TEST(Keys, MasksModifierNames) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(browser::keys::mask(Names{}), 0u);
    EXPECT_EQ(browser::keys::mask(Names{"Shift", " alt "}), 9u);
    EXPECT_EQ(browser::keys::mask(Names{"ctrl", "Control", "META"}), 6u);
    EXPECT_EQ(browser::keys::mask(Names{"Shift", " Hyper "}),
              std::unexpected(std::string("` Hyper ` is not a modifier; use Shift, Control, Alt, "
                                          "Meta, or ControlOrMeta")));
    EXPECT_FALSE(browser::keys::modifier(""));
    EXPECT_FALSE(browser::keys::modifier("hyper"));
    EXPECT_EQ(browser::keys::modifier("SUPER")->second, 4u);
}

TEST(Keys, MapsCharactersToKeys) {
    struct Case {
        char32_t c;
        std::optional<Key> key;
        bool needs_shift;
    };
    const Case cases[] = {
        {U'A', Key{"A", "KeyA", "A", 65, 0}, true},
        {U'z', Key{"z", "KeyZ", "z", 90, 0}, false},
        {U'7', Key{"7", "Digit7", "7", 55, 0}, false},
        {U'?', Key{"?", "Slash", "?", 191, 0}, true},
        {U'~', Key{"~", "Backquote", "~", 192, 0}, true},
        {U'"', Key{"\"", "Quote", "\"", 222, 0}, true},
        {U'\\', Key{"\\", "Backslash", "\\", 220, 0}, false},
        {U' ', Key{" ", "Space", " ", 32, 0}, false},
        {U'€', std::nullopt, false},
        {U'\n', std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto typed = browser::keys::character(c.c);
        ASSERT_EQ(typed.has_value(), c.key.has_value()) << static_cast<std::uint32_t>(c.c);
        if (!typed) continue;
        EXPECT_EQ(typed->key, *c.key) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(typed->needs_shift, c.needs_shift) << static_cast<std::uint32_t>(c.c);
    }
    EXPECT_FALSE(browser::keys::printable(U'?'));
    EXPECT_EQ(browser::keys::printable(U'/')->code, "Slash");
}

}  // namespace
