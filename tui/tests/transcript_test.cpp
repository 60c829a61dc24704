/*
 * Feeds stream pieces, tool calls and stored entries to `render` and `tail`, and checks which rows
 * are committed for good and which are still shown live. Both work on one State that carries the
 * open block between calls, so the order of commits within a test matters. Very long blocks are
 * laid out on another thread, and their tests poll with empty commits or `live` until the rows
 * turn up. The Transcript helper strips escapes, so a test of styling calls `render` itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "tui/src/text.hpp"
#include "tui/src/ui/transcript/thinking.hpp"
#include "tui/src/ui/transcript/transcript.hpp"

namespace tui::ui::transcript {
namespace {

using namespace std::chrono_literals;
using app::entry::Entry;
using app::entry::Output;
using app::entry::ToolCall;
using core::Span;
using Lines = std::vector<std::string>;

std::string visible(std::string_view row) {
    std::string out;
    for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\033')
            i += text::escape_sequence(row.substr(i)).size();
        else
            out += row[i++];
    }
    // Blank cells that pad a row are of no interest here, so a band row without text becomes an
    // empty string.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

Lines visible(const Lines& rows) {
    Lines out;
    for (const auto& row : rows)
        out.push_back(visible(row));
    return out;
}

// A piece of streamed text: part of an answer, or of thinking if `response` is false. The name
// does not hide the `text` namespace, since lookup before `::` passes over functions.
Output text(std::string text, bool response = true) {
    return Output::Stream{std::move(text), response};
}
Output tool_start(std::string title) {
    return Output::ToolStart{{Span(Span::Spinner{}), Span::text(" " + title)}};
}
// Holds the same view as `tool_start`, so a finished call differs from the running one just in how
// its spinner is drawn.
Output tool_done(std::string title) {
    return Output::Entry{Entry::Tool{ToolCall{{Span(Span::Spinner{}), Span::text(" " + title)}}}};
}

// Carries one State from call to call, so a test can stream a block in several commits. `commit`
// returns the rows that are finished, `live` those still open. `live` passes no width on: a
// changed `width` reaches it through a `commit` made before it.
struct Transcript {
    State state;
    std::size_t width = 40;
    Lines commit(std::vector<Output> outputs) {
        return visible(render(std::move(outputs), width, state));
    }
    Lines live(std::chrono::nanoseconds elapsed = 0ns) { return visible(tail(state, elapsed)); }
};

// Whether a row has an SGR sequence with a parameter that sets a colour.
bool coloured(const std::string& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] != '\033') continue;
        auto sequence = text::escape_sequence(std::string_view(row).substr(i));
        if (sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'm') {
            // For `\033[2;38;5;203m` this gives `2;38;5;203;`, where the added semicolon lets the
            // last parameter end like the others. 2 sets no colour, 38 does. An empty parameter,
            // as in a bare `\033[m`, reads as 0.
            auto parameters = std::string(sequence.substr(2, sequence.size() - 3)) + ";";
            for (std::size_t at = 0, end; (end = parameters.find(';', at)) != std::string::npos;
                 at = end + 1) {
                auto number = std::atoi(parameters.substr(at, end - at).c_str());
                // The first range takes in 39 and 49 too, so going back to a default colour counts
                // as colouring, and a row drawn under NO_COLOR must hold neither.
                if ((number >= 30 && number <= 49) || (number >= 90 && number <= 97) ||
                    (number >= 100 && number <= 107))
                    return true;
                if (number == 38 || number == 48) break;  // its colour follows
            }
        }
        // The loop adds the last step itself. The check for an empty sequence keeps `size() - 1`
        // from wrapping around.
        if (!sequence.empty()) i += sequence.size() - 1;
    }
    return false;
}

TEST(Transcript, UnderNoColorNoBlockPaintsAColour) {
    auto render_all = [] {
        State state;
        ToolCall failed{{Span(Span::Spinner{}), Span::text(" run")}};
        failed.failure = "it failed";
        core::Spans view{Span::text("red", core::Style{.color = core::Color::Red}),
                         Span::text(" on blue", core::Style{.background = core::Color::Blue})};
        auto rows = render(
            {Output::Entry{Entry::User{"a **bold** prompt with `code`"}},
             Output::Entry{Entry::Thinking{"pondering"}},
             Output::Entry{Entry::Response{"# Title\n\nSome `code` and [a link](https://x.test)."
                                           "\n\n```\nfenced\n```"}},
             Output::Entry{Entry::Tool{failed}}, Output::Entry{Entry::Notice{"a notice"}},
             Output::Entry{Entry::View{view}}, Output::Entry{Entry::Divider{"divided"}},
             tool_start("running")},
            40, state);
        // The call started last is still running, so its row comes from `tail` and the live view
        // is covered too. The fixed 2s gives both runs the same spinner frame.
        auto live = tail(state, 2s);
        rows.insert(rows.end(), live.begin(), live.end());
        return rows;
    };
    // The variable may be set where the tests run, so it is cleared for the painted run and put
    // back afterwards. `render_all` starts from a new State both times, which leaves the variable
    // as the one difference between the runs.
    auto old = platform::env::get("NO_COLOR");
    platform::env::set("NO_COLOR", std::nullopt);
    auto painted = render_all();
    platform::env::set("NO_COLOR", "1");
    auto plain = render_all();
    platform::env::set("NO_COLOR", old);
    // If nothing were painted here, the check on the plain rows would prove nothing.
    EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), coloured));
    for (const auto& row : plain)
        EXPECT_FALSE(coloured(row)) << ::testing::PrintToString(row);
    // The same text, with bold and dim kept.
    EXPECT_EQ(visible(plain), visible(painted));
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](const std::string& row) {
        return row.find(";1m") != std::string::npos || row.find("[1m") != std::string::npos;
    }));
}

TEST(Transcript, BlocksAreSpacedAndToolCallsGrouped) {
    Transcript t;
    // The four rows are the blank one that sets a block apart, the band's empty upper row, the
    // prompt and the band's empty lower row.
    EXPECT_EQ(t.commit({Output::Entry{Entry::User{"hi"}}}), (Lines{"", "", "   hi", ""}));
    // The first two calls are started and then finished, yet give one row apiece, and the third is
    // committed without a start. Blank rows stand around the group but not inside it.
    auto rows = t.commit({text("An answer.\n\n"), Output::EndStream{}, tool_start("one"),
                          tool_done("one"), tool_start("two"), tool_done("two"), tool_done("three"),
                          text("Done."), Output::EndStream{}});
    EXPECT_EQ(rows,
              (Lines{"", "   An answer.", "", " · one", " · two", " · three", "", "   Done."}));
    // Nothing else is committed twice, and a later run of the transcript starts no new blank row.
    EXPECT_EQ(t.commit({}), Lines{});
}

TEST(Transcript, AnAnswerCommitsFinishedParagraphsAndShowsTheOpenOne) {
    Transcript t;
    t.commit({Output::Entry{Entry::Notice{"first"}}});
    EXPECT_EQ(t.commit({text("one two")}), Lines{});
    EXPECT_EQ(t.live(), (Lines{"", "   one two"}));
    // The empty line closes the first paragraph, which is committed together with the words
    // streamed before it. `four` opens the next one and stays live until EndStream, and its blank
    // row is committed along with it.
    EXPECT_EQ(t.commit({text(" three\n\nfour")}), (Lines{"", "   one two three"}));
    EXPECT_EQ(t.live(), (Lines{"", "   four"}));
    EXPECT_EQ(t.commit({Output::EndStream{}}), (Lines{"", "   four"}));
    EXPECT_EQ(t.live(), Lines{});
}

// The words of rows, in order.
std::vector<std::string> words(const Lines& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        for (std::size_t at = 0; (at = row.find_first_not_of(' ', at)) != std::string::npos;) {
            // `find` gives npos for the last word of a row, which `min` turns into the end of the
            // row.
            auto end = std::min(row.find(' ', at), row.size());
            out.push_back(row.substr(at, end - at));
            at = end;
        }
    return out;
}

// A block still open when the window narrows or widens is laid out at the new width from then
// on, whole words kept; rows committed before stay as they were.
TEST(Transcript, AnOpenBlockFollowsTheWidthOfTheWindow) {
    std::string numbered;
    for (int i = 1; i <= 60; ++i)
        numbered += fmt::format("w{} ", i);
    struct Row {
        const char* name;
        std::string before;  // streamed at the first width
        std::string after;   // streamed at the second
        std::size_t from, to;
    };
    // The cuts fall inside a word on purpose of the lengths: nine words of 3 bytes and 23 of 4
    // make 119, so the first 120 bytes end with the `w` of w33 and the rest begins with `33`. A
    // layout that treated the pieces as separate words would show up in the comparison below.
    for (const auto& row : std::vector<Row>{
             {"one line, narrower", numbered.substr(0, 120), numbered.substr(120), 80, 30},
             {"one line, wider", numbered.substr(0, 120), numbered.substr(120), 30, 80},
             {"lines, narrower", "w0 w00 w000\n" + numbered.substr(0, 121), numbered.substr(121),
              80, 30},
             {"an open row that no longer fits", numbered.substr(0, 60) + "\n", numbered.substr(60),
              80, 20},
         }) {
        SCOPED_TRACE(row.name);
        Transcript t;
        t.width = row.from;
        auto committed = t.commit({text(row.before)});
        // The text so far has been laid out at the old width. The empty commit that follows hands
        // the new one to the State before `live` is asked for rows.
        t.width = row.to;
        auto later = t.commit({});  // a frame drawn at the new width
        for (const auto& shown : t.live())
            EXPECT_LE(shown.size(), row.to) << shown;
        for (auto output : {text(row.after), Output{Output::EndStream{}}}) {
            auto rows = t.commit({std::move(output)});
            later.insert(later.end(), rows.begin(), rows.end());
        }
        for (const auto& laid_out : later)
            EXPECT_LE(laid_out.size(), row.to) << laid_out;
        // Rows laid out at the old, narrower width would pass the limit above as well, so at least
        // one row has to be longer than that width.
        if (row.to > row.from) {
            EXPECT_TRUE(std::ranges::any_of(later, [&](const auto& laid_out) {
                return laid_out.size() > row.from;
            })) << "still laid out at the narrower width";
        }
        committed.insert(committed.end(), later.begin(), later.end());
        auto streamed = row.before + row.after;
        // `words` splits at spaces alone, so a line feed has to become one. Comparing words leaves
        // indents and row breaks out, but still shows a word that is lost, doubled, split or out
        // of order.
        std::ranges::replace(streamed, '\n', ' ');
        EXPECT_EQ(words(committed), words({streamed}));
    }
}

TEST(Transcript, AnOpenBlockTooLongToLayOutAtOnceShowsItsNewestRowsSoon) {
    Transcript t;
    std::string table = "| a | b |\n|---|---|\n";
    for (int row = 0; row < 100'000; ++row)
        table += fmt::format("| {} | x |\n", row);
    t.commit({text(table)});
    auto shows = [&](const std::string& cell) {
        for (int tries = 0; tries < 1000; ++tries) {
            auto rows = t.live();
            // The newest table row is looked for in the last row but one, since one more row
            // follows it. The layout may still be under way, so the rows are asked for again every
            // 10 ms, up to 1000 times.
            if (!rows.empty() && rows[rows.size() - 2].find(cell) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    EXPECT_TRUE(shows("99999"));
    for (int more = 0; more < 3; ++more)
        t.commit({text(fmt::format("| new{} | y |\n", more))});
    EXPECT_TRUE(shows("new2"));
    auto committed = t.commit({Output::EndStream{}});
    // The commit that carries EndStream may return nothing while the layout is running, and empty
    // commits then fetch the result. `committed` is replaced rather than extended, so the first
    // batch with rows must already hold the end of the table.
    for (int tries = 0; tries < 3000 && committed.empty(); ++tries) {
        std::this_thread::sleep_for(10ms);
        committed = t.commit({});
    }
    ASSERT_GE(committed.size(), 2u);
    EXPECT_NE(committed[committed.size() - 2].find("new2"), std::string::npos);
    EXPECT_EQ(t.live(), Lines{});
}

// The end of a block too long to lay out at once, streamed or shown from a stored session, is
// laid out on another thread: the rows that follow wait for it and are shown meanwhile.
TEST(Transcript, TheEndOfABlockTooLongToLayOutAtOnceIsLaidOutElsewhere) {
    std::string table = "| a | b |\n|---|---|\n";
    for (int row = 0; row < 100'000; ++row)
        table += fmt::format("| {} | x |\n", row);
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        Transcript t;
        t.commit({Output::Entry{Entry::Notice{"first"}}});
        std::vector<Output> outputs;
        if (stored) {
            outputs.push_back(Output::Entry{Entry::Response{table}});
        } else {
            outputs.push_back(text(table));
            outputs.push_back(Output::EndStream{});
        }
        outputs.push_back(Output::Entry{Entry::Notice{"after"}});
        auto row_with = [](const Lines& rows, std::string_view part) {
            auto found = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
                return row.find(part) != std::string::npos;
            });
            return found == rows.end() ? std::string::npos
                                       : static_cast<std::size_t>(found - rows.begin());
        };
        // This commit must return without the table's last row. The notice behind it must be held
        // back too, or it would be committed ahead of the table; until then it stands at the end
        // of the live rows.
        auto committed = t.commit(std::move(outputs));
        EXPECT_EQ(row_with(committed, "99999"), std::string::npos) << "laid out here";
        EXPECT_EQ(row_with(committed, "after"), std::string::npos);
        auto live = t.live();
        ASSERT_FALSE(live.empty());
        EXPECT_NE(live.back().find("after"), std::string::npos);
        // Here the batches are added up, as the table may come in several. The notice ends the
        // wait, because it can be committed only once the table before it is complete.
        for (int tries = 0; tries < 3000 && row_with(committed, "after") == std::string::npos;
             ++tries) {
            std::this_thread::sleep_for(10ms);
            auto more = t.commit({});
            committed.insert(committed.end(), more.begin(), more.end());
        }
        auto last_row = row_with(committed, "99999");
        ASSERT_NE(last_row, std::string::npos);
        EXPECT_EQ(row_with(committed, "after"), committed.size() - 1);
        EXPECT_GE(committed.size(), 100'000u);
        EXPECT_EQ(t.live(), Lines{});
    }
}

TEST(Transcript, AnEmptyAnswerStillCommitsARow) {
    Transcript t;
    t.commit({Output::Entry{Entry::Notice{"first"}}});
    EXPECT_EQ(t.commit({text(""), Output::EndStream{}}), (Lines{"", ""}));
}

TEST(Transcript, ThinkingShowsItsLastLinesAndCommitsOnlyItsLabel) {
    Transcript t;
    t.commit({Output::Entry{Entry::Notice{"first"}}});
    std::string lines;
    for (int i = 1; i <= 100; ++i)
        lines += fmt::format("line {}\n\n", i);
    EXPECT_EQ(t.commit({text(lines + "\n\n", false)}), Lines{});
    EXPECT_EQ(t.live(),
              (Lines{"", " ✦ Thinking", "   line 98", "", "   line 99", "", "   line 100"}));
    EXPECT_EQ(t.commit({Output::EndStream{}}), (Lines{"", " ✦ Thought"}));
    // A stored thinking entry gives the same rows as a streamed one, and its text is not shown.
    EXPECT_EQ(t.commit({Output::Entry{Entry::Thinking{"long"}}}), (Lines{"", " ✦ Thought"}));
}

TEST(Transcript, AStreamEndedDuringACallCommitsTheCallDimmed) {
    Transcript t;
    t.commit({text("x"), Output::EndStream{}, tool_start("run")});
    EXPECT_EQ(t.live(80ms), (Lines{"", " ⠙ run"}));
    // The update replaces the whole view of the running call, while text that arrives during the
    // call leaves no trace in the rows.
    t.commit(
        {Output::ToolUpdate{{Span(Span::Spinner{}), Span::text(" run\nout")}}, text("dropped")});
    EXPECT_EQ(t.live(), (Lines{"", " ⠋ run", "   out"}));
    // `commit` would strip the escapes, so `render` is called directly to see that the icon is
    // dimmed.
    auto raw = render({Output::EndStream{}}, 40, t.state);
    EXPECT_EQ(visible(raw), (Lines{"", " · run", "   out"}));
    EXPECT_NE(raw[1].find("\033[2m·"), std::string::npos);
    // With the call ended there is nothing left to update, so a late update commits no row.
    EXPECT_EQ(t.commit({Output::ToolUpdate{{Span::text("ignored")}}}), Lines{});
}

TEST(Transcript, EntriesInsideAStreamFollowWhatItCommitted) {
    Transcript t;
    // `para` is finished and goes first, then the divider. `open` has not ended, so it stays live
    // and will be committed behind the divider, although it was streamed before it.
    auto rows = t.commit({text("para\n\nopen"), Output::Entry{Entry::Divider{"d"}}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "   para");
    EXPECT_EQ(rows[2], "");
    EXPECT_NE(rows[3].find("── d ─"), std::string::npos);
    // The renderer's own blank row separates the open paragraph.
    EXPECT_EQ(t.live(), (Lines{"", "   open"}));
    // `finish` commits what is still open, as `render` does on EndStream, and adds two empty rows
    // at the end.
    EXPECT_EQ(visible(finish({Output::EndStream{}}, 40, t.state)), (Lines{"", "   open", "", ""}));
}

TEST(Thinking, BlankLinesHoldOnlySpacesAndEscapes) {
    // An escape sequence that breaks off counts as blank, and so do the wide space U+3000, the
    // no-break space U+00A0 and the line separator U+2028.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},   {" \t\u3000", true}, {"\033[2;3m \033[0m", true}, {"\033[2", true},
        {"x", false}, {"\033[1mx", false}, {"\u00a0\u2028", true}};
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(thinking::blank(line), expected) << line;
}

}  // namespace
}  // namespace tui::ui::transcript
