/*
 * Runs the viewport against a model of a terminal while the window changes size, then reads the
 * model's rows to see what is left. Session joins the two: the viewport's bytes go to the model,
 * and the model's answers go back to the viewport as anchors. A Case sets what is committed first,
 * how tall the live frame is and which sizes follow. The parameterised test streams 300 words as
 * an open paragraph, applies the sizes on the way, commits the paragraph and checks the rows.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/terminal/viewport.hpp"
#include "tui/tests/terminal_model.hpp"

// The viewport before a terminal that rewraps its rows on a resize: whatever the terminal pushed
// into its scroll-back, each committed row and each word of the paragraph in progress is there
// once, in order, and the live frame is on the screen once.
namespace tui::terminal::viewport {
namespace {

using Lines = std::vector<std::string>;

Lines laid_out(const Lines& words, std::size_t width) {
    // Starting with one empty row keeps `back()` valid, and no words at all give that one row.
    Lines rows{""};
    for (const auto& word : words) {
        // The 1 is the space before the word: at width 10, `w1 w2 w3` takes 8, and w4 would make
        // 11, so it starts a new row. A word wider than the window gets a row to itself and is not
        // broken.
        if (!rows.back().empty() && rows.back().size() + 1 + word.size() > width)
            rows.emplace_back();
        if (!rows.back().empty()) rows.back() += ' ';
        rows.back() += word;
    }
    return rows;
}

// Where a row stands among the terminal's, whole or broken into consecutive rows by a narrower
// window, as the viewport writes a committed row wider than the screen.
std::vector<std::size_t> found_at(const Lines& all, const std::string& row) {
    std::vector<std::size_t> places;
    // Tries each row as a start and joins the rows after it until they are as long as the one
    // sought: a row of 95 columns is found as 55 and 40. An empty row ends the joining. More than
    // one place means that the row was written twice.
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string joined;
        for (auto j = i; j < all.size() && !all[j].empty() && joined.size() < row.size(); ++j)
            joined += all[j];
        if (joined == row) places.push_back(i);
    }
    return places;
}

ui::frame::Frame prompt_box(std::size_t rows, std::size_t width) {
    ui::frame::Frame frame;
    frame.rows.push_back(std::string(width, '='));
    frame.rows.push_back("> PROMPT");
    // For 5 rows this adds bars 2 and 3 between the prompt and the closing rule. `rows` must be at
    // least 3, as the two rules and the prompt are always there.
    for (std::size_t i = 2; i + 1 < rows; ++i)
        frame.rows.push_back(fmt::format("| bar {}", i));
    frame.rows.push_back(std::string(width, '='));
    frame.cursor_row = 1;
    // Column 8 is just behind the eight characters of `> PROMPT`.
    frame.cursor_column = 8;
    return frame;
}

struct Resize {
    std::size_t width, height;
};

struct Case {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::size_t committed;  // rows committed before the paragraph
    std::size_t frame;      // rows of the live frame
    // Applied in order, one for every 20 words from the hundredth on, which leaves room for 11
    // before the words run out.
    std::vector<Resize> sizes;
    // The terminal reads the frame drawn before each resize only after it, with `late` rows to
    // commit, if `in_flight`.
    bool in_flight;
    std::size_t late = 2;
    TerminalModel::Resizing resizing = TerminalModel::Resizing::Rewraps;
    std::size_t long_rows = 0;  // of 95 columns, committed before the short ones
    bool burst = false;         // the resizes come one after the other, with no frame between
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failed case instead
// of its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Session {
  public:
    explicit Session(TerminalModel::Resizing resizing)
        : terminal_(100, 30, resizing), viewport_(100, 30) {
        // The shell's rows are there before the viewport starts, so it has to learn from the
        // terminal where it may begin to draw, and must keep those rows intact.
        for (int i = 1; i <= 5; ++i)
            terminal_.write(fmt::format("$ shell {}\r\n", i));
        // A constructor cannot use ASSERT_TRUE, which returns from the function it stands in.
        EXPECT_TRUE(viewport_.request_anchor(out()));
        answer();
    }

    // The terminal's answers reach the viewport after what it was given.
    void answer() {
        for (auto [row, column] : terminal_.answers())
            viewport_.anchor(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column));
    }

    Output out() {
        // The lambda holds `this` and looks at `holding_` on every write, so bytes are kept back
        // or passed on by the state at that moment. The Session must outlive it.
        return [this](std::string_view bytes) -> core::Result<void> {
            if (holding_)
                held_ += bytes;
            else
                terminal_.write(bytes);
            return {};
        };
    }

    void draw(const Lines& committed, const Lines& tail, std::size_t frame) {
        ASSERT_TRUE(viewport_.draw(out(), committed, tail, prompt_box(frame, viewport_.width())));
        answer();
        // The viewport may not take in all rows at once. The further draws pass no committed rows,
        // since those given before would otherwise be committed twice.
        while (viewport_.backlogged()) {
            ASSERT_TRUE(viewport_.draw(out(), {}, tail, prompt_box(frame, viewport_.width())));
            answer();
        }
    }

    // A frame with `late` rows to commit is still on its way when the window changes, if any.
    void resize(Resize to, const Lines& late, const Lines& tail, std::size_t frame) {
        // The late frame is drawn for the old width while its bytes are kept in `held_`. The
        // terminal changes size before it reads them, and the viewport learns of the new size
        // last, then asks for its position again. Writing the bytes before the terminal's resize
        // would lose the case that is tested here.
        if (!late.empty()) {
            holding_ = true;
            draw(late, tail, frame);
            holding_ = false;
        }
        terminal_.resize(to.width, to.height);
        // `exchange` empties `held_`, so the next resize does not write the same bytes again.
        terminal_.write(std::exchange(held_, {}));
        viewport_.resize(static_cast<std::uint16_t>(to.width),
                         static_cast<std::uint16_t>(to.height));
        ASSERT_TRUE(viewport_.request_anchor(out()));
        answer();
    }

    std::size_t width() const { return viewport_.width(); }
    const TerminalModel& terminal() const { return terminal_; }

  private:
    TerminalModel terminal_;
    Viewport viewport_;
    bool holding_ = false;
    std::string held_;
};

class ViewportResized : public ::testing::TestWithParam<Case> {};

TEST_P(ViewportResized, LeavesEachRowOnceAndTheFrameOnTheScreen) {
    const auto& c = GetParam();
    Session session(c.resizing);
    Lines committed;
    for (std::size_t i = 1; i <= c.long_rows; ++i)
        committed.push_back(fmt::format("long row {:02} {}", i, std::string(83, '-')));
    for (std::size_t i = 1; i <= c.committed; ++i)
        committed.push_back(fmt::format("committed row {}", i));
    session.draw(committed, {}, c.frame);
    Lines words;
    std::size_t resized = 0;
    for (int i = 1; i <= 300; ++i) {
        words.push_back(fmt::format("w{}", i));
        if (i % 20 != 0) continue;
        auto tail = laid_out(words, session.width());
        session.draw({}, tail, c.frame);
        // At the hundredth word the paragraph already has four rows at 100 columns, so the first
        // change meets a tail of several rows.
        if (i < 100 || resized == c.sizes.size()) continue;
        Lines late;
        for (std::size_t j = 1; c.in_flight && j <= c.late; ++j)
            late.push_back(fmt::format("committed late {} {}", resized, j));
        // The late rows are expected behind the earlier ones, in the order they were given.
        committed.insert(committed.end(), late.begin(), late.end());
        session.resize(c.sizes[resized++], late, tail, c.frame);
        // A burst uses up the remaining sizes here. With no late rows nothing is drawn in between,
        // so the viewport has just the terminal's answers to go by.
        while (c.burst && resized < c.sizes.size())
            session.resize(c.sizes[resized++], {}, tail, c.frame);
    }
    // The paragraph moves from the tail to the committed rows, laid out at the final width. Its
    // words must then be there once, with no copy left over from the live frames.
    session.draw(laid_out(words, session.width()), {}, c.frame);

    auto all = session.terminal().logical();
    std::size_t at = 0;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(std::count(all.begin(), all.end(), fmt::format("$ shell {}", i)), 1) << i;
    // `at` is the place of the row found last, so a row that stands before its predecessor fails
    // the check on order.
    for (const auto& row : committed) {
        auto places = found_at(all, row);
        EXPECT_EQ(places.size(), 1u) << row;
        EXPECT_TRUE(!places.empty() && places[0] >= at) << "in order: " << row;
        if (!places.empty()) at = places[0];
    }
    Lines seen;
    std::size_t prompts = 0;
    for (const auto& line : all) {
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            // None of the shell, committed or frame rows has a word that begins with `w`, so these
            // are the paragraph's words. Comparing the whole list catches lost, doubled and
            // misplaced ones at once.
            if (word.size() > 1 && word[0] == 'w') seen.push_back(word);
            if (word == "PROMPT") ++prompts;
        }
    }
    EXPECT_EQ(seen, words);
    EXPECT_EQ(prompts, 1u);
    // The count above covers scroll-back as well, so the one prompt must also be shown to be on
    // the screen.
    auto screen = session.terminal().screen();
    EXPECT_NE(std::find(screen.begin(), screen.end(), "> PROMPT"), screen.end());
    EXPECT_TRUE(session.terminal().wraps());
    if (HasFailure()) std::cerr << fmt::format("{}\n", fmt::join(all, "\n"));
}

constexpr auto cuts = TerminalModel::Resizing::Cuts;
constexpr auto rewraps = TerminalModel::Resizing::Rewraps;

// In FreshNarrower, 5 shell rows, 2 committed ones, 4 of the paragraph and a frame of 5 make 16 at
// the first resize, well inside 30. The cases with 60 committed rows have scrolled by then. Fields
// go by position, so a case that sets `resizing` must write out `late` as well.
INSTANTIATE_TEST_SUITE_P(
    FreshAndFullScreens, ViewportResized,
    ::testing::Values(
        Case{"FreshNarrower", 2, 5, {{60, 30}}, false},
        Case{"FreshNarrowedTwice", 2, 5, {{70, 30}, {40, 30}}, false},
        Case{"FreshNarrowerAndWider", 2, 5, {{60, 30}, {100, 30}, {55, 30}}, false},
        Case{"FreshNarrowerWhileAFrameIsOnItsWay", 2, 5, {{60, 30}}, true},
        Case{"FreshNarrowedTwiceWhileFramesAreOnTheirWay", 2, 5, {{70, 30}, {50, 30}}, true},
        Case{"FreshTallFrame", 0, 12, {{60, 30}}, false},
        Case{"FreshShorterThenTaller", 2, 5, {{100, 20}, {100, 40}, {60, 40}}, false},
        Case{"FreshNarrowerAndShorter", 2, 5, {{60, 24}, {90, 30}}, false},
        Case{"FullNarrower", 60, 5, {{60, 30}}, false},
        Case{"FullNarrowedTwice", 60, 5, {{70, 30}, {50, 30}}, false},
        Case{"FullNarrowerAndWider", 60, 5, {{60, 30}, {100, 30}, {55, 30}}, false},
        Case{"FullShorterThenTaller", 60, 5, {{100, 20}, {100, 40}}, false},
        Case{"FillsTheScreenAfterANarrowing", 20, 5, {{60, 30}}, false},
        Case{"FullNarrowerWhileAFrameIsOnItsWay", 60, 5, {{60, 30}}, true},
        Case{"FullNarrowedTwiceWhileFramesAreOnTheirWay", 60, 5, {{70, 30}, {45, 30}}, true},
        Case{"FullNarrowerAndShorterWhileAFrameIsOnItsWay", 60, 5, {{60, 26}}, true},
        Case{"FullTallFrameWhileAFrameIsOnItsWay", 60, 12, {{60, 30}}, true},
        Case{"FullNarrowerWhileAFrameWithoutCommittedRowsIsOnItsWay", 60, 5, {{60, 30}}, true, 0},
        Case{"FullNarrowerWhileAFrameWithTenCommittedRowsIsOnItsWay", 60, 5, {{60, 30}}, true, 10},
        Case{"FreshLongRowsNarrowedTwiceAtOnce",
             2,
             5,
             {{55, 30}, {50, 30}},
             false,
             2,
             rewraps,
             8,
             true},
        Case{"CutFreshNarrower", 2, 5, {{60, 30}}, false, 2, cuts},
        Case{"CutFreshNarrowedTwice", 2, 5, {{70, 30}, {40, 30}}, false, 2, cuts},
        Case{"CutFreshNarrowerWhileAFrameIsOnItsWay", 2, 5, {{60, 30}}, true, 2, cuts},
        Case{"CutFullNarrower", 60, 5, {{60, 30}}, false, 2, cuts},
        Case{"CutFullNarrowerAndWider", 60, 5, {{60, 30}, {100, 30}, {55, 30}}, false, 2, cuts},
        Case{"CutFullNarrowerWhileAFrameIsOnItsWay", 60, 5, {{60, 30}}, true, 2, cuts}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tui::terminal::viewport
