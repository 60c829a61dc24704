#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/app/keymap.hpp"
#include "tui/src/event/decoder.hpp"

namespace tui::event::decoder {
namespace {

using Events = std::vector<Event>;

Key ch(char32_t c) {
    return Key::of(c);
}
Key code(KeyCode c) {
    return Key::of(c);
}

// The events of the chunks fed one after the other, the waiting escape taken at the end.
Events decode(const std::vector<std::string>& chunks, bool* kitty = nullptr) {
    Decoder decoder;
    Events events;
    for (const auto& chunk : chunks) {
        auto got = decoder.feed(chunk);
        events.insert(events.end(), got.begin(), got.end());
    }
    auto flushed = decoder.flush_escape();
    events.insert(events.end(), flushed.begin(), flushed.end());
    if (kitty) *kitty = decoder.kitty();
    return events;
}

struct Case {
    std::string bytes;
    Events events;
};

// The examples of the protocol, and bytes captured from tmux 3.3a (extended-keys on) after the
// interface's input modes were enabled.
const std::vector<Case> cases = {
    {"\033[A", {code(KeyCode::Up)}},
    {"\033[1;5A", {code(KeyCode::Up).with_ctrl()}},
    {"\033[1;3D", {code(KeyCode::Left).with_alt()}},
    {"\033OA", {code(KeyCode::Up)}},
    {"\033O5C", {code(KeyCode::Right).with_ctrl()}},
    {"\033Op\033Om\033OM", {ch('0'), ch('-'), code(KeyCode::Enter)}},
    {"\033[Z", {code(KeyCode::Tab).with_shift()}},
    {"\033[3~", {code(KeyCode::Delete)}},
    {"\033[5;2~", {code(KeyCode::PageUp).with_shift()}},
    {"\033[2~", {}},
    {"\033[97;5u", {ch('a').with_ctrl()}},
    {"\033[13;2u", {code(KeyCode::Enter).with_shift()}},
    {"\033[27;5;65~", {ch('a').with_ctrl()}},
    {"\033[57414u", {code(KeyCode::Enter)}},
    {"\033[97;33u", {ch('a').with_alt()}},  // the meta bit
    {"\033[12;40R", {Cursor{12, 40}}},
    {"\033[70000;3R", {Cursor{65535, 3}}},
    {"\033[5R", {}},
    {"\033[0n", {Status{}}},
    {"\033[3n", {Status{}}},
    {"\033[5n\033[6n", {}},
    {"x\033[0n\033[12;40R", {ch('x'), Status{}, Cursor{12, 40}}},
    {"\033[8;30;100t\033[0n", {ScreenSize{100, 30}, Status{}}},
    {"\033[8;30t\033[9;30;100t", {}},
    {"\033[?0u", {}},
    {"\033a", {ch('a').with_alt()}},
    {"\033\x7f", {code(KeyCode::Backspace).with_alt()}},
    {"\033\033[A", {code(KeyCode::Up).with_alt()}},
    {"\033\033[12;40R", {code(KeyCode::Esc), Cursor{12, 40}}},
    {"\033", {code(KeyCode::Esc)}},
    {"\033[", {ch('[').with_alt()}},
    {"\033O", {ch('O').with_alt()}},
    {"\033\033", {code(KeyCode::Esc), code(KeyCode::Esc)}},
    {"\033\033\033a", {ch('a').with_alt()}},
    {"\033\033\033[12;40R", {code(KeyCode::Esc).with_alt(), Cursor{12, 40}}},
    {"\033\033\033[5R", {}},
    // Answers to queries: DCS, OSC (ended by ST or BEL), APC, PM, SOS; an ESC that is not ST ends
    // a string and starts what comes next, CAN and SUB cancel one.
    {"\033P1$r0m\033\\a", {ch('a')}},
    {"\033]11;rgb:0000/0000/0000\033\\", {}},
    {"\033]10;rgb:ffff/ffff/ffff\a\r", {code(KeyCode::Enter)}},
    {"\033_Gi=1;OK\033\\\033^pm\033\\\033Xsos\033\\b", {ch('b')}},
    {"\033]0;title\033[A", {code(KeyCode::Up)}},
    {"\033Pabc\x18x\033]def\x1ay", {ch('x'), ch('y')}},
    {"\033\033]1\a", {code(KeyCode::Esc)}},
    {"\033P", {ch('P').with_alt()}},
    {"\033]", {ch(']').with_alt()}},
    {"\033[200~line1\r\nline2\033[201~", {Paste{"line1\r\nline2"}}},
    {"\033\033[200~x\033[201~", {code(KeyCode::Esc), Paste{"x"}}},
    {"\033[200~\xff\033[201~", {Paste{"\uFFFD"}}},
    {"é", {ch(U'é')}},
    {"\xff"
     "a\x80",
     {ch('a')}},
    {"\x03", {ch('c').with_ctrl()}},
    {"\x1a", {ch('z').with_ctrl()}},
    {"\x1f\x00\x1c", {ch('_').with_ctrl()}},
    {"\x08\x7f\t", {code(KeyCode::Backspace), code(KeyCode::Backspace), code(KeyCode::Tab)}},
    {"\033[45;4u", {ch('-').with_shift().with_alt()}},
    {"\033_", {ch('_').with_alt()}},
    {"\033[1;5\x01", {ch('a').with_ctrl()}},  // a broken sequence is skipped up to the bad byte
    // tmux 3.3a: Enter, Shift+Enter, Ctrl+J, Ctrl+T, Alt+a and a paste of "line1\nline2"
    {"\r", {code(KeyCode::Enter)}},
    {"\x1b[13;2u", {code(KeyCode::Enter).with_shift()}},
    {"\n", {ch('j').with_ctrl()}},
    {"\x14", {ch('t').with_ctrl()}},
    {"\x1b"
     "a",
     {ch('a').with_alt()}},
    {"\x1b[200~line1\rline2\x1b[201~", {Paste{"line1\rline2"}}},
    {"\r\x1b[13;2u\n\x14\x1b"
     "a\x1b[200~line1\rline2\x1b[201~",
     {code(KeyCode::Enter), code(KeyCode::Enter).with_shift(), ch('j').with_ctrl(),
      ch('t').with_ctrl(), ch('a').with_alt(), Paste{"line1\rline2"}}},
};

TEST(DecoderTest, EveryExampleDecodesTheSameWholeAndSplitAtEveryByte) {
    for (const auto& [bytes, events] : cases) {
        EXPECT_EQ(decode({bytes}), events) << testing::PrintToString(bytes);
        for (std::size_t cut = 1; cut < bytes.size(); ++cut)
            EXPECT_EQ(decode({bytes.substr(0, cut), bytes.substr(cut)}), events)
                << testing::PrintToString(bytes) << " cut at " << cut;
        std::vector<std::string> singles;
        for (char b : bytes)
            singles.emplace_back(1, b);
        EXPECT_EQ(decode(singles), events) << testing::PrintToString(bytes) << " byte by byte";
    }
}

std::string repeat(std::string_view part, std::size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// Inputs too long to cut at every byte: fed whole, in pieces of a few sizes, and where they
// change from ESC bytes to others.
TEST(DecoderTest, LongInputsDecodeTheSameWholeAndInPieces) {
    constexpr std::size_t million = 1'000'000;
    std::vector<Case> long_cases;
    long_cases.push_back({repeat("\033", million), Events(million, code(KeyCode::Esc))});
    long_cases.push_back({repeat("\033", million) + "a", {ch('a').with_alt()}});
    long_cases.push_back(
        {repeat("\033", million) + "[Ab", {code(KeyCode::Up).with_alt(), ch('b')}});
    long_cases.push_back({"x" + repeat("\033", million) + "[1;1R",
                          Events{ch('x'), code(KeyCode::Esc).with_alt(), Cursor{1, 1}}});
    long_cases.push_back({"\033]" + std::string(5 * million, 'o') + "\033\\k", {ch('k')}});
    long_cases.push_back({"\033[" + std::string(million, '1') + "Ak", {ch('k')}});
    // Past its limit a paste keeps what fitted, says it was cut, and drops the rest up to its end
    // marker: the line ends in it are never typed. (What follows is a cursor report, which is the
    // same whether or not it shares a read with the end marker.)
    std::string over = repeat("line\r", (paste_limit + 1024 * 1024) / 5);
    long_cases.push_back({"\033[200~" + over + "\033[201~\033[1;1R",
                          {Paste{over.substr(0, paste_limit), true}, Cursor{1, 1}}});
    for (const auto& [bytes, events] : long_cases) {
        auto name = testing::PrintToString(bytes.substr(0, 16));
        EXPECT_EQ(decode({bytes}), events) << name;
        for (std::size_t piece : {1uz, 5uz, 4096uz, 1'000'003uz}) {
            if (piece == 1 && bytes.size() > 2 * million)
                continue;  // slow only for its allocations
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                pieces.push_back(bytes.substr(at, piece));
            EXPECT_EQ(decode(pieces), events) << name << " in pieces of " << piece;
        }
        std::vector<std::string> runs;
        for (std::size_t at = 0; at < bytes.size();) {
            auto next =
                bytes[at] == '\033' ? bytes.find_first_not_of('\033', at) : bytes.find('\033', at);
            if (next == std::string::npos) next = bytes.size();
            runs.push_back(bytes.substr(at, next - at));
            at = next;
        }
        EXPECT_EQ(decode(runs), events) << name << " in runs of ESC and other bytes";
    }
}

TEST(DecoderTest, KittyConfirmationNeedsAnOddFlagAndEndsTheEscapeTimeout) {
    bool kitty = false;
    EXPECT_EQ(decode({"\033[?1u"}, &kitty), Events{});
    EXPECT_TRUE(kitty);
    EXPECT_EQ(decode({"\033[?+3u"}, &kitty), Events{});
    EXPECT_TRUE(kitty);
    EXPECT_EQ(decode({"\033[?0u"}, &kitty), Events{});
    EXPECT_FALSE(kitty);

    Decoder decoder;
    decoder.feed("\033[?1u\033");
    EXPECT_FALSE(decoder.has_pending_escape());
    EXPECT_EQ(decoder.flush_escape(), Events{});
    EXPECT_EQ(decoder.feed("[27u"), Events{code(KeyCode::Esc)});
}

TEST(DecoderTest, PendingEscapeIsOnlyEscapesWithAtMostOneIntroducer) {
    for (auto [bytes, pending] : std::vector<std::pair<std::string, bool>>{{"\033", true},
                                                                           {"\033\033", true},
                                                                           {"\033[", true},
                                                                           {"\033\033O", true},
                                                                           {"\033P", true},
                                                                           {"\033Px", false},
                                                                           {"\033[1", false},
                                                                           {"\033[200~abc", false},
                                                                           {"", false}}) {
        Decoder decoder;
        decoder.feed(bytes);
        EXPECT_EQ(decoder.has_pending_escape(), pending) << testing::PrintToString(bytes);
    }
}

TEST(DecoderTest, APasteIsDeliveredOnceWhenItsEndArrives) {
    Decoder decoder;
    EXPECT_EQ(decoder.feed("\033[200~abc"), Events{});
    EXPECT_EQ(decoder.feed("def\033[20"), Events{});
    EXPECT_EQ(decoder.feed("1~"), (Events{Paste{"abcdef"}}));
    EXPECT_EQ(decoder.feed("x"), (Events{ch('x')}));
}

TEST(DecoderTest, APasteWithoutItsEndStopsAtTheLimitAndNothingIsTypedUntilItsEnd) {
    Decoder decoder;
    std::string chunk(1023, 'p');
    chunk += '\r';
    std::size_t pastes = 0, pasted = 0, keys = 0;
    bool cut = false;
    auto take = [&](Events events) {
        for (auto& event : events) {
            if (auto* paste = std::get_if<Paste>(&event)) {
                ++pastes;
                pasted = paste->text.size();
                cut = paste->cut;
            } else {
                ++keys;
            }
        }
    };
    take(decoder.feed("\033[200~"));
    for (std::size_t sent = 0; sent < 20 * 1024 * 1024; sent += chunk.size())
        take(decoder.feed(chunk));
    EXPECT_FALSE(decoder.has_pending_escape());
    take(decoder.feed("\033[20"));
    EXPECT_EQ(pastes, 1u);
    EXPECT_EQ(pasted, paste_limit);
    EXPECT_TRUE(cut);
    EXPECT_EQ(keys, 0u);
    EXPECT_EQ(decoder.feed("1~"), Events{});
    EXPECT_EQ(decoder.feed("a\r"), (Events{ch('a'), code(KeyCode::Enter)}));
}

TEST(DecoderTest, ALimitedPasteIsCutOnACharacterBoundary) {
    Decoder decoder;
    std::string body(paste_limit - 1, 'x');
    body += "é";  // its second byte would be the limit's first byte past the cut
    auto events = decoder.feed("\033[200~" + body + "more");
    ASSERT_EQ(events.size(), 1u);
    auto* paste = std::get_if<Paste>(&events.front());
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->text.size(), paste_limit - 1);
    EXPECT_TRUE(paste->cut);
    EXPECT_EQ(decoder.feed("\033[201~"), Events{});
    EXPECT_EQ(decoder.feed("z"), Events{ch('z')});
}

// A paste or control string whose end never comes ends at a pause in the input: the paste as
// it stood, marked as cut, a string dropped. After a string the bytes are keys again; after a
// paste they are its rest (see below), but a key read on its own is a key.
TEST(DecoderTest, AnOpenPasteOrStringEndsAtAPause) {
    struct Row {
        std::string before;
        Events at_pause;
    };
    const std::vector<Row> rows = {
        {"\033[200~some text", {Paste{"some text", true, true}}},
        {"\033[200~", {Paste{"", true, true}}},
        {"\033[200~abc\033[20", {Paste{"abc", true, true}}},  // no start of an end marker
        {"\033[200~ab\xc3", {Paste{"ab", true, true}}},       // nor half a character
        {"\033\033[200~a\r\033[200~b", {code(KeyCode::Esc), Paste{"a\r\033[200~b", true, true}}},
        {"\033]0;x", {}},
        {"\033]0;x\033", {}},  // what may have been the start of its ST goes with it
        {"\033P1$r0", {}},
        {"\033Xsos", {}},
        {"\033_Gi=1", {}},
        {"\033^pm", {}},
        {"\033[" + std::string(sequence_limit + 10, '1'), {}},
    };
    for (const auto& [before, at_pause] : rows) {
        SCOPED_TRACE(testing::PrintToString(before.substr(0, 24)));
        Decoder decoder;
        Events events = decoder.feed(before);
        EXPECT_TRUE(decoder.is_open());
        EXPECT_TRUE(decoder.awaits_pause());
        EXPECT_FALSE(decoder.has_pending_escape());
        auto ended = decoder.end_open();
        events.insert(events.end(), ended.begin(), ended.end());
        EXPECT_EQ(events, at_pause);
        EXPECT_FALSE(decoder.is_open());
        bool paste = before.find("\033[200~") != std::string::npos;
        EXPECT_EQ(decoder.may_go_on(), paste);
        EXPECT_EQ(decoder.feed("\x03"), Events{ch('c').with_ctrl()});
        if (!paste) {
            EXPECT_EQ(decoder.feed("k\x03\r"),
                      (Events{ch('k'), ch('c').with_ctrl(), code(KeyCode::Enter)}));
        }
    }
    // A paste past its limit has said it was cut; after the pause its rest is still dropped, and
    // a key on its own is a key.
    Decoder decoder;
    auto events = decoder.feed("\033[200~" + std::string(paste_limit + 10, 'p'));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(decoder.is_open());
    EXPECT_EQ(decoder.end_open(), Events{});
    EXPECT_TRUE(decoder.may_go_on());
    EXPECT_EQ(decoder.feed("more\rtext"), Events{});
    EXPECT_EQ(decoder.feed("\x03"), Events{ch('c').with_ctrl()});
    EXPECT_EQ(decoder.feed("\033[201~"), Events{});
    EXPECT_EQ(decoder.feed("\r"), Events{code(KeyCode::Enter)});
    // Nothing open: nothing to end.
    Decoder idle;
    EXPECT_FALSE(idle.awaits_pause());
    EXPECT_EQ(idle.end_open(), Events{});
    idle.feed("\033");
    EXPECT_FALSE(idle.awaits_pause());
    EXPECT_EQ(idle.end_open(), Events{});
    EXPECT_EQ(idle.flush_escape(), Events{code(KeyCode::Esc)});
}

// A paste that pauses for longer than the decoder waits (a retransmission on a slow link) goes
// on after the pause: what follows is its text, line breaks included, up to its end marker, so
// nothing of it submits or chooses. Keys read on their own still work, so nothing traps: a key
// without text (Ctrl+C, Esc, an arrow) at once, Enter after a further pause. Each row is reads,
// with `pause` for a pause of `open_pause` without a byte and an escape flushed after a read
// (the input thread's timeouts); whether a key of the events submits is checked too.
TEST(DecoderTest, APasteThatPausedGoesOnUntilItsEnd) {
    const std::string pause = "<pause>";
    struct Row {
        std::vector<std::string> reads;
        Events events;
        bool submits = false;
    };
    const Paste first{"a", true, true};
    const std::vector<Row> rows = {
        {{"\033[200~a\r", pause, "b\rc\033[201~"}, {Paste{"a\r", true, true}, Paste{"b\rc"}}},
        {{"\033[200~line1\r", pause, pause, pause, "line2\rline3\033[201~"},
         {Paste{"line1\r", true, true}, Paste{"line2\rline3"}}},
        {{"\033[200~a", pause, "\x03"}, {first, ch('c').with_ctrl()}},
        {{"\033[200~a", pause, "\033[201~", "\r"}, {first, code(KeyCode::Enter)}, true},
        // Enter on its own: text right after the pause that ended the paste, a key after another.
        {{"\033[200~a", pause, "\r"}, {first, Paste{"\r"}}},
        {{"\033[200~a", pause, pause, "\r"}, {first, code(KeyCode::Enter)}, true},
        {{"\033[200~a", pause, pause, "b", "\r"}, {first, Paste{"b"}, Paste{"\r"}}},
        {{"\033[200~a", pause, pause, "\033OM"}, {first, code(KeyCode::Enter)}, true},
        {{"\033[200~a", pause, "\033[A", "\033", "\033[27u"},
         {first, code(KeyCode::Up), code(KeyCode::Esc), code(KeyCode::Esc)}},
        // In a longer read keys are text as pasted, escape sequences included.
        {{"\033[200~a", pause, "x\033[Ay\x03"}, {first, Paste{"x\033[Ay\x03"}}},
        {{"\033[200~a", pause, "\t"}, {first, Paste{"\t"}}},
        // An end marker or a character split by a read or a pause is found whole.
        {{"\033[200~a\033[20", pause, "1~\r"}, {first, Paste{"\r"}}},
        {{"\033[200~a", pause, "b\033[20", "1~", "\r"},
         {first, Paste{"b"}, code(KeyCode::Enter)},
         true},
        {{"\033[200~a", pause, "b\033", "[201~", "\r"},
         {first, Paste{"b"}, code(KeyCode::Enter)},
         true},
        {{"\033[200~a", pause, "\xc3", "\xa9\033[201~"}, {first, Paste{"é"}}},
        {{"\033[200~a\xc3", pause, "\xa9!"}, {first, Paste{"é!"}}},
        // A key on its own while a part of the end marker waits leaves it waiting.
        {{"\033[200~a\033[2", pause, "\x03", "01~", "\r"},
         {first, ch('c').with_ctrl(), code(KeyCode::Enter)},
         true},
        // In the read of its end marker the keys after it are text, Ctrl+C and Esc aside.
        {{"\033[200~a", pause, "b\033[201~\x03\x03\r"},
         {first, Paste{"b"}, ch('c').with_ctrl(), Paste{"\r"}}},
        // A new paste's start ends it: its end was lost.
        {{"\033[200~a", pause, "b\033[200~c\033[201~", "\r"},
         {first, Paste{"b"}, Paste{"c"}, code(KeyCode::Enter)},
         true},
        {{"\033[200~a", pause, "\033[200~c", pause, "d\033[201~"},
         {first, Paste{"c", true, true}, Paste{"d"}}},
        // A control string has no rest: after the pause the bytes are keys.
        {{"\033]0;x", pause, "\r"}, {code(KeyCode::Enter)}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.reads));
        Decoder decoder;
        Events events;
        for (const auto& read : row.reads) {
            auto got = read == pause ? decoder.end_open() : decoder.feed(read);
            events.insert(events.end(), got.begin(), got.end());
            if (decoder.has_pending_escape()) {
                auto flushed = decoder.flush_escape();
                events.insert(events.end(), flushed.begin(), flushed.end());
            }
        }
        EXPECT_EQ(events, row.events);
        bool submits = false;
        for (const auto& event : events)
            if (auto* key = std::get_if<Key>(&event);
                key && app::keymap::action(*key) == app::keymap::Action{app::keymap::Submit{}})
                submits = true;
        EXPECT_EQ(submits, row.submits);
    }
}

// Past its limit, the rest of a paste that paused is dropped, as it is before a pause.
TEST(DecoderTest, APasteThatPausedStopsAtTheLimit) {
    Decoder decoder;
    std::string body(paste_limit - 4, 'x');
    auto events = decoder.feed("\033[200~" + body);
    auto ended = decoder.end_open();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(std::get<Paste>(ended.front()).text.size(), body.size());
    EXPECT_EQ(decoder.feed("ab"), (Events{Paste{"ab"}}));
    EXPECT_EQ(decoder.feed("cdé"), (Events{Paste{"cd", true}}));  // cut before the "é"
    EXPECT_EQ(decoder.feed("more text\r"), Events{});
    EXPECT_EQ(decoder.feed("\033[201~"), Events{});
    EXPECT_EQ(decoder.feed("\r"), Events{code(KeyCode::Enter)});
}

// Keys in the same read right after a paste's end marker (a clipboard may hold the marker) are
// pasted text: a line break is no submit, and keys without text are dropped, but for one Ctrl+C
// or Esc, which only stops or clears. In a later read they are keys.
TEST(DecoderTest, KeysInTheReadOfAPastesEndAreText) {
    const std::vector<Case> rows = {
        {"\033[200~innocent\033[201~ injected\r", {Paste{"innocent"}, Paste{" injected\r"}}},
        {"\033[201~\r", {code(KeyCode::Enter)}},  // no paste began
        {"\033[200~\033[201~\r", {Paste{""}, Paste{"\r"}}},
        {"\033[200~x\033[201~\033[13u\n\033OM\033[13;2u\t", {Paste{"x"}, Paste{"\r\r\r\r\t"}}},
        {"\033[200~x\033[201~\033[A\033[B\x03\x7f\033\033[Zé\r",
         {Paste{"x"}, ch('c').with_ctrl(), Paste{"é\r"}}},
        {"\033[200~x\033[201~\033[27u\x03\033[27u", {Paste{"x"}, code(KeyCode::Esc)}},
        {"\033[200~x\033[201~ab\x03\x03\r",
         {Paste{"x"}, Paste{"ab"}, ch('c').with_ctrl(), Paste{"\r"}}},
        {"\033[200~a\033[201~b\033[200~c\033[201~\rd",
         {Paste{"a"}, Paste{"b"}, Paste{"c"}, Paste{"\rd"}}},
        {"\033[200~a\033[201~\033[3;7R", {Paste{"a"}, Cursor{3, 7}}},
    };
    for (const auto& [bytes, events] : rows) {
        Decoder decoder;
        EXPECT_EQ(decoder.feed(bytes), events) << testing::PrintToString(bytes);
    }
    Decoder decoder;
    EXPECT_EQ(decoder.feed("\033[200~x\033[201~"), Events{Paste{"x"}});
    EXPECT_EQ(decoder.feed("\r"), Events{code(KeyCode::Enter)});
    // The end of a paste dropped past its limit counts the same.
    decoder.feed("\033[200~" + std::string(paste_limit + 10, 'p'));
    EXPECT_EQ(decoder.feed("\033[201~ok\r"), Events{Paste{"ok\r"}});
    EXPECT_EQ(decoder.feed("\r"), Events{code(KeyCode::Enter)});
}

TEST(TextKeyTest, MapsKittyNumbers) {
    EXPECT_EQ(text_key(57399, 0), ch('0'));
    EXPECT_EQ(text_key(57408, 0), ch('9'));
    EXPECT_EQ(text_key(57417, 0), code(KeyCode::Left));
    EXPECT_EQ(text_key(57426, 3), code(KeyCode::Delete).with_alt());
    EXPECT_EQ(text_key(57425, 0), std::nullopt);  // keypad Insert
    EXPECT_EQ(text_key(57344, 0), std::nullopt);
    EXPECT_EQ(text_key(63743, 0), std::nullopt);
    EXPECT_EQ(text_key(150, 0), std::nullopt);
    EXPECT_EQ(text_key(31, 0), std::nullopt);
    EXPECT_EQ(text_key(0xD800, 0), std::nullopt);
    EXPECT_EQ(text_key(65, 0), ch('A'));
    EXPECT_EQ(text_key(65, 5), ch('a').with_ctrl());
    EXPECT_EQ(text_key(127, 9), code(KeyCode::Backspace).with_super());
}

}  // namespace
}  // namespace tui::event::decoder
