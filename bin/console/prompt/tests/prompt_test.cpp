#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/console/prompt/inline.hpp"
#include "bin/console/prompt/input.hpp"
#include "bin/console/prompt/line.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/console/prompt/select.hpp"
#include "tui/src/event/decoder.hpp"

namespace prompt = korvel::console::prompt;
using prompt::line::Line;

namespace {

// The text without SGR sequences.
std::string plain(const std::string& painted) {
    std::string out;
    for (std::size_t i = 0; i < painted.size(); ++i) {
        if (painted[i] == '\x1b') {
            i = painted.find('m', i);
            if (i == std::string::npos) break;
            continue;
        }
        out += painted[i];
    }
    return out;
}

// A regular expression that matches the text literally.
std::string literally(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string("[]\\.*+?()|{}^$").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

TEST(Inline, EachDrawReplacesThePreviousRowsInOneSynchronizedUpdate) {
    // Drawn in a child, whose standard error the test reads.
    EXPECT_EXIT(
        {
            prompt::inplace::Inline drawn;
            (void)drawn.draw({"one", "two", "three"});
            (void)drawn.draw({"four"});
            (void)drawn.finish({"five", "six"});
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        literally("\x1b[?2026h\r\x1b[Jone\ntwo\nthree\x1b[?2026l"
                  "\x1b[?2026h\x1b[2A\r\x1b[Jfour\x1b[?2026l"
                  "\x1b[?2026h\r\x1b[Jfive\nsix\x1b[?2026l\n"));
}

TEST(Line, CutsWithAnEllipsisAndIgnoresPushesOnceFull) {
    Line row(6);
    row.push("abc").push("defgh").push("more");
    EXPECT_EQ(row.text(), "abcde…");
    EXPECT_EQ(row.used(), 6u);

    Line wide(5);
    wide.push("日本語");  // 6 columns: cut to 4 columns plus "…"
    EXPECT_EQ(wide.text(), "日本…");
    EXPECT_EQ(Line::for_width(0).limit(), 0u);
}

TEST(Line, EscapesControlCharactersOfOutsideText) {
    Line row(80);
    row.push(
        "a\x1b]52;c;aGk=\x07"
        "b");
    EXPECT_EQ(row.text().find('\x1b'), std::string::npos);
    EXPECT_EQ(row.text().find('\x07'), std::string::npos);
}

TEST(Line, TailKeepsTheEnd) {
    EXPECT_EQ(prompt::line::tail("short", 10), "short");
    EXPECT_EQ(prompt::line::tail("abcdefgh", 5), "…efgh");
    EXPECT_EQ(prompt::line::tail("abcdefgh", 8), "abcdefgh");
}

TEST(Secret, MaskShowsTheEndsOfLongSecretsOnly) {
    EXPECT_EQ(prompt::secret::mask("sk-ant-0123456789abcdefghwxyz"), "sk-ant-…wxyz");
    EXPECT_EQ(prompt::secret::mask(std::string(21, 'k')), std::nullopt);
    EXPECT_EQ(prompt::secret::mask("abcdefg" + std::string(11, 'x') + "1234"), "abcdefg…1234");
}

TEST(Input, RowsAndSummaries) {
    prompt::input::Input name{"Account name", "name it", false};
    EXPECT_EQ(plain(name.render("", false, 80)), "? Account name    name it");
    EXPECT_EQ(plain(name.render("", true, 80)), "? Account name    cannot be empty");
    EXPECT_EQ(plain(name.render("work", false, 80)), "? Account name  work ");
    EXPECT_EQ(plain(name.summary("work", 80)), "✔ Account name work");
    EXPECT_EQ(plain(name.summary(std::nullopt, 80)), "✖ Account name");
    // The text shows its end when the row is short; the row stays one column short of the width.
    EXPECT_EQ(plain(name.render("abcdefghij", false, 22)), "? Account name  …hij ");

    prompt::input::Input key{"API key", "", true};
    EXPECT_EQ(plain(key.render("secret", false, 80)), "? API key  •••••• ");
    EXPECT_EQ(plain(key.render(std::string(40, 's'), false, 20)), "? API key  …•••••• ");
    EXPECT_EQ(plain(key.summary(std::string(21, 's'), 80)), "✔ API key ••••••••");
    EXPECT_EQ(plain(key.summary("sk-ant-" + std::string(20, 'x') + "wxyz", 80)),
              "✔ API key sk-ant-…wxyz");
}

TEST(Select, RanksLabelPrefixThenLabelThenDetail) {
    std::vector<prompt::select::Item> items{
        {"alpha", "x"}, {"beta", "alpha release"}, {"Alpine", ""}, {"gamma", "none"}, {"Halo", ""}};
    prompt::select::State state(items);
    state.filter("al");
    EXPECT_THAT(state.matches, testing::ElementsAre(0, 2, 4, 1));
    state.filter("AL");
    EXPECT_THAT(state.matches, testing::ElementsAre(0, 2, 4, 1));
    state.filter("zz");
    EXPECT_TRUE(state.matches.empty());
    auto rows = state.render("Pick", 80, 24);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(plain(rows[1]), "  No matches");
    state.down();
    EXPECT_EQ(state.cursor, 0u);
}

TEST(Select, LowerCaseIsUnicodesFullMapping) {
    EXPECT_EQ(prompt::select::lower("İSTANBUL"), "i\xcc\x87stanbul");  // not the simple "i"
    EXPECT_EQ(prompt::select::lower("ΟΔΟΣ"), "οδος");                  // final sigma
    // The label grows when lower-cased, so its match is found but not underlined.
    std::vector<prompt::select::Item> items{{"İzmir", ""}, {"Ankara", ""}};
    prompt::select::State state(items);
    state.filter("zm");
    ASSERT_EQ(state.matches, std::vector<std::size_t>{0});
    auto row = state.render("City", 80, 24)[1];
    EXPECT_EQ(row.find(";4;"), std::string::npos) << row;
    EXPECT_EQ(row.find("[4m"), std::string::npos) << row;
    state.filter("ank");  // the same length: underlined
    row = state.render("City", 80, 24)[1];
    EXPECT_NE(row.find(";4;"), std::string::npos) << row;
}

TEST(Select, ScrollsEightRowsWithAPositionFooter) {
    std::vector<prompt::select::Item> items;
    for (int i = 1; i <= 12; ++i)
        items.push_back({"item" + std::to_string(i), ""});
    prompt::select::State state(items);
    auto rows = state.render("Pick", 80, 30);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(plain(rows[0]), "? Pick  type to filter");
    EXPECT_EQ(plain(rows[1]), "❯ item1");
    EXPECT_EQ(plain(rows[9]), "  ↑↓ move · enter select · esc cancel · 1/12");
    state.last();
    rows = state.render("Pick", 80, 30);
    EXPECT_EQ(plain(rows[1]), "  item5");
    EXPECT_EQ(plain(rows[8]), "❯ item12");
    EXPECT_EQ(plain(rows[9]), "  ↑↓ move · enter select · esc cancel · 12/12");
    state.down();
    rows = state.render("Pick", 80, 30);
    EXPECT_EQ(plain(rows[1]), "❯ item1");
    // A short console keeps at least one row.
    EXPECT_EQ(state.render("Pick", 80, 2).size(), 3u);
}

TEST(Select, PadsDetailsAndUnderlinesTheMatch) {
    std::vector<prompt::select::Item> items{{"anthropic", "logged in"}, {"xai", ""}};
    prompt::select::State state(items);
    auto rows = state.render("Provider", 80, 24);
    EXPECT_EQ(plain(rows[1]), "❯ anthropic   logged in");
    state.filter("rop");
    rows = state.render("Provider", 80, 24);
    EXPECT_NE(rows[1].find("\x1b[1;4;38;5;75mrop\x1b[0m"), std::string::npos) << rows[1];
    EXPECT_EQ(plain(rows[0]), "? Provider  rop ");
}

// A consent question starts on its default and keeps it unless the user moves off it: typing
// (the first letter of a choice, a letter of a detail text, a name typed ahead of Enter) and
// pasting (whole, with keys in the read of its end, or pausing on a slow link) never move it, and
// nothing pasted answers it. Only a deliberate key moves it, or chooses. `pause` stands for a
// pause in the input long enough to end an open paste.
TEST(Select, StaysOnItsDefaultUnlessTheUserMovesOffIt) {
    using prompt::select::Step;
    const std::string pause = "<pause>";
    const std::vector<prompt::select::Item> items{
        {"Approve", "start it now and whenever this entry is unchanged"},
        {"Not now", "leave it stopped this time"}};
    struct Row {
        std::vector<std::string> reads;  // each fed to the decoder on its own
        std::size_t selected;            // the item under the cursor at the end
        Step last = Step::Next;          // the step of the last event
    };
    const std::vector<Row> rows = {
        {{}, 1},
        {{"y"}, 1},  // in "entry", the detail of "Approve"
        {{"y", "\r"}, 1, Step::Choose},
        {{"y\r"}, 1, Step::Choose},
        {{"a"}, 1},
        {{"ap"}, 1},
        {{"approve", "\r"}, 1, Step::Choose},
        {{"t", "e", "n"}, 1},
        {{"a", "\x7f"}, 1},
        {{"a", "\033"}, 1, Step::Cancel},
        {{"ap", "\x15"}, 1},
        {{"\033[200~\033[201~"}, 1},
        {{"\033[200~\r\ntext\033[201~"}, 1},
        {{"\033[200~approve\033[201~", "\r"}, 1, Step::Choose},
        {{"\033[200~\033[201~\r"}, 1},
        {{"\033[200~n\033[201~\033[A\r"}, 1},
        {{"\033[200~\033[201~\033[A\n"}, 1},
        {{"\033[200~\033[201~\033[A\r", "\r"}, 1, Step::Choose},
        {{"\033[200~y\r", pause, "\r\033[201~"}, 1},
        {{"\033[200~ap", pause, "prove\r", pause, "\033[A\r\033[201~"}, 1},
        {{"\033[200~x", pause, "\033[A\r"}, 1},
        {{"\033[200~x", pause, "\r"}, 1},
        {{"\033[200~x", pause, "\x03"}, 1, Step::Cancel},
        // Deliberate keys.
        {{"\033[A"}, 0},
        {{"\033[A", "a"}, 0},
        {{"\033[A", "\r"}, 0, Step::Choose},
        {{"\r"}, 1, Step::Choose},
        {{"\033[200~x", pause, "\033[A", pause, pause, "\r"}, 0, Step::Choose},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.reads));
        prompt::select::State state(items, 1, true);
        tui::event::decoder::Decoder decoder;
        Step last = Step::Next;
        for (const auto& read : row.reads) {
            auto events = read == pause ? decoder.end_open() : decoder.feed(read);
            auto flushed = decoder.flush_escape();
            events.insert(events.end(), flushed.begin(), flushed.end());
            for (const auto& event : events)
                last = state.handle(event);
        }
        ASSERT_FALSE(state.matches.empty());
        EXPECT_EQ(state.matches[state.cursor], row.selected);
        EXPECT_EQ(last, row.last);
    }
    // Nothing to type: the header offers no filter.
    prompt::select::State state(items, 1, true);
    EXPECT_EQ(plain(state.render("Start `pinger`?", 80, 24)[0]), "? Start `pinger`?");
}
