#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/terminal/viewport.hpp"

namespace tui::terminal::viewport {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string repeat(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

struct Screen {
    std::string written;
    bool fail = false;
    Output out() {
        return [this](std::string_view bytes) -> core::Result<void> {
            if (fail) return std::unexpected(core::Error{"Input/output error"});
            written += bytes;
            return {};
        };
    }
    std::string take() { return std::exchange(written, {}); }
};

ui::frame::Frame live(std::size_t rows, std::uint16_t cursor_row = 0,
                      std::uint16_t cursor_column = 0) {
    ui::frame::Frame frame;
    for (std::size_t i = 0; i < rows; ++i)
        frame.rows.push_back(fmt::format("L{}", i));
    frame.cursor_row = cursor_row;
    frame.cursor_column = cursor_column;
    return frame;
}

// The erase of a `height`-row screen from the cursor's row to the bottom, whichever row it is.
std::string erase(std::size_t height) {
    std::string out = height > 1 ? "\0337" : "";
    out += "\033[2K" + repeat("\033[1B\033[2K", height - 1);
    if (height > 1) out += "\0338";
    return out;
}

TEST(Viewport, TheFirstFrameScrollsTheScreenAboveTheAnchorAway) {
    Screen screen;
    Viewport viewport(100, 30);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    EXPECT_EQ(screen.take(), "\033[6n");
    // Nothing is drawn before the answer.
    EXPECT_EQ(viewport.draw(screen.out(), {}, {}, live(5)), false);
    EXPECT_EQ(screen.take(), "");
    viewport.anchor(10, 1);
    EXPECT_EQ(viewport.draw(screen.out(), {}, {}, live(5, 2, 7)), true);
    auto expected = "\033[?2026h\033[?25l\033[30B" + repeat("\r\n", 9) + "\033[30A" + "\033[H\r" +
                    erase(30) + repeat("\r\n", 25) +
                    "L0\033[0m\r\nL1\033[0m\r\nL2\033[0m\r\nL3\033[0m\r\nL4\033[0m" +
                    "\033[2A\033[8G\033[?25h\033[?2026l";
    EXPECT_EQ(screen.take(), expected);
    EXPECT_EQ(viewport.anchor_row(), 26);  // the live frame's first row, under the blank top
}

// Until the screen is full, it is drawn whole from its first row: the committed rows sit directly
// above the tail and the live frame, under a blank top. Once full, each row is written once and
// left to scroll into the scroll-back.
TEST(Viewport, FramesCommitRowsOnceAndKeepTheLiveRowsAtTheBottom) {
    Screen screen;
    Viewport viewport(80, 10);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(4, 5);  // after text: the area begins on the next row
    ASSERT_TRUE(viewport.draw(screen.out(), {}, {"tail"}, live(2, 1, 3)));
    screen.take();
    EXPECT_EQ(viewport.anchor_row(), 8);  // room + 1 − k
    // A 200-column row on 80 columns: three screen rows, each closed and ended.
    ASSERT_TRUE(viewport.draw(screen.out(), {std::string(200, 'x')}, {}, live(2, 1, 3)));
    auto wide = std::string(80, 'x') + "\033[0m\r\n" + std::string(80, 'x') + "\033[0m\r\n" +
                std::string(40, 'x') + "\033[0m\r\n";
    auto frame = "L0\033[0m\r\nL1\033[0m\033[4G\033[?25h\033[?2026l";
    EXPECT_EQ(screen.take(),
              "\033[?2026h\033[?25l\033[H\r" + erase(10) + repeat("\r\n", 5) + wide + frame);
    EXPECT_EQ(viewport.anchor_row(), 9);
    // Eight more fill it: the first three of eleven rows scroll into the scroll-back.
    std::vector<std::string> more;
    std::string rows;
    for (int i = 1; i <= 8; ++i) {
        more.push_back(fmt::format("r{}", i));
        rows += fmt::format("r{}\033[0m\r\n", i);
    }
    ASSERT_TRUE(viewport.draw(screen.out(), more, {}, live(2, 1, 3)));
    EXPECT_EQ(screen.take(), "\033[?2026h\033[?25l\033[H\r" + erase(10) + wide + rows + frame);
    EXPECT_EQ(viewport.anchor_row(), 9);
    // The frame first asks where the cursor is from the last column, and cuts its own rows at the
    // screen's edge: the answer tells at which width the terminal read it.
    ASSERT_TRUE(viewport.draw(screen.out(), {"r9"}, {}, live(2, 1, 3)));
    EXPECT_EQ(screen.take(),
              "\033[?2026h\033[?25l\033[999G\033[6n\033[1A\r" + erase(10) +
                  "r9\033[0m\r\n\033[?7lL0\033[0m\r\nL1\033[0m\033[4G\033[?25h\033[?7h" +
                  "\033[?2026l");
    EXPECT_EQ(viewport.anchor_row(), 9);
}

// The tail shows its last rows within half the screen, with the live frame, so that a window
// narrowed to half its width still holds them: taller, the terminal would push their top into the
// scroll-back, beside the same rows committed later.
TEST(Viewport, TheTailAndTheLiveFrameTakeHalfTheScreenAtMost) {
    Lines tail;
    for (int i = 0; i < 30; ++i)
        tail.push_back(fmt::format("T{}", i));
    struct Case {
        std::size_t live;
        std::string first, last;  // the tail's rows shown, if any
    };
    for (const auto& c :
         {Case{3, "T23", "T29"}, Case{9, "T29", "T29"}, Case{10, "", ""}, Case{15, "", ""}}) {
        SCOPED_TRACE(c.live);
        Screen screen;
        Viewport viewport(80, 20);
        ASSERT_TRUE(viewport.request_anchor(screen.out()));
        viewport.anchor(1, 1);
        ASSERT_TRUE(viewport.draw(screen.out(), {}, tail, live(c.live)));
        auto written = screen.take();
        for (int i = 0; i < 30; ++i) {
            auto row = fmt::format("T{}\033", i);
            bool shown = !c.first.empty() && i >= std::stoi(c.first.substr(1));
            EXPECT_EQ(written.find(row) != std::string::npos, shown) << row;
        }
        EXPECT_NE(written.find(fmt::format("L{}\033", c.live - 1)), std::string::npos);
    }
}

TEST(Viewport, OneRequestIsOutAtATimeAndOneAskedMeanwhileIsPutOnceItIsAnswered) {
    Screen screen;
    Viewport viewport(80, 24);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(viewport.request_anchor(screen.out()));
    EXPECT_EQ(screen.take(), "\033[6n");
    viewport.anchor(5, 1);  // the window changed since it was asked
    EXPECT_FALSE(viewport.anchored());
    ASSERT_TRUE(viewport.elapse(screen.out(), 10ms));
    EXPECT_EQ(screen.take(), "\033[6n");
    EXPECT_EQ(viewport.pending(), 1u);
    viewport.anchor(7, 1);
    EXPECT_TRUE(viewport.anchored());
    EXPECT_EQ(viewport.anchor_row(), 7);
    viewport.anchor(9, 1);  // unasked: ignored
    EXPECT_EQ(viewport.anchor_row(), 7);
    ASSERT_TRUE(viewport.elapse(screen.out(), 10ms));
    EXPECT_EQ(screen.take(), "");
}

TEST(Viewport, AnUnansweredRequestIsTakenAsTheBottomRowUntilALateAnswerComes) {
    Screen screen;
    Viewport viewport(80, 24);
    ASSERT_TRUE(viewport.elapse(screen.out(), 5s));
    EXPECT_EQ(screen.take(), "");
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    screen.take();
    ASSERT_TRUE(viewport.elapse(screen.out(), 150ms));
    EXPECT_FALSE(viewport.anchored());
    ASSERT_TRUE(viewport.elapse(screen.out(), 50ms));
    EXPECT_EQ(screen.take(), "");
    EXPECT_TRUE(viewport.anchored());
    EXPECT_EQ(viewport.pending(), 0u);
    EXPECT_EQ(viewport.anchor_row(), 24);
    viewport.anchor(5, 1);  // late, before anything was drawn
    EXPECT_EQ(viewport.anchor_row(), 5);

    Viewport drawn(80, 24);
    ASSERT_TRUE(drawn.request_anchor(screen.out()));
    ASSERT_TRUE(drawn.elapse(screen.out(), 1s));
    ASSERT_TRUE(drawn.draw(screen.out(), {}, {}, live(2)));
    EXPECT_NE(screen.take().find("L1"), std::string::npos);
    auto row = drawn.anchor_row();
    drawn.anchor(5, 1);  // late, after the frame was drawn from the bottom
    EXPECT_EQ(drawn.anchor_row(), row);
    ASSERT_TRUE(drawn.request_anchor(screen.out()));  // the next answer is this request's
    drawn.anchor(20, 1);
    EXPECT_EQ(drawn.pending(), 0u);
}

// A terminal that has answered is slow, not silent: after a resize its answer places the frame,
// however long it takes, since a guessed row would leave rows of the old frame on the screen.
TEST(Viewport, ATerminalThatAnsweredIsWaitedForAfterAResize) {
    Screen screen;
    Viewport viewport(100, 30);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(3, 1);
    // Ten committed rows above the frame, which begins on row 26; the cursor on row 27.
    std::vector<std::string> committed(10, "committed");
    ASSERT_TRUE(viewport.draw(screen.out(), committed, {}, live(5, 1, 3)));
    EXPECT_EQ(viewport.anchor_row(), 26u);
    screen.take();
    viewport.resize(60, 30);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    EXPECT_EQ(screen.take(), "\033[6n");
    ASSERT_TRUE(viewport.elapse(screen.out(), 900ms));  // a pass that waited for events
    EXPECT_EQ(viewport.pending(), 1u);
    EXPECT_EQ(screen.take(), "");
    ASSERT_TRUE(viewport.elapse(screen.out(), 200ms));
    EXPECT_EQ(screen.take(), "\033[6n") << "asked again, in case the question was lost";
    ASSERT_TRUE(viewport.draw(screen.out(), {}, {}, live(5, 1, 3)));
    EXPECT_EQ(screen.take(), "") << "nothing is drawn from a guess";
    viewport.anchor(27, 4);  // the first question's answer
    EXPECT_EQ(viewport.pending(), 0u);
    EXPECT_EQ(viewport.anchor_row(), 26u);
    viewport.anchor(27, 4);  // the second one's
    EXPECT_EQ(viewport.anchor_row(), 26u);
}

// A long output reaches the terminal a bounded piece at a time, each with the live frame, so the
// interface handles keys between the pieces; every row is written once, in order.
TEST(Viewport, CommittedRowsGoOutInBoundedPiecesOnceAndInOrder) {
    Screen screen;
    Viewport viewport(80, 24);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(1, 1);
    std::vector<std::string> rows;
    for (int i = 1; i <= 100'000; ++i)
        rows.push_back(fmt::format("row {}", i));
    ASSERT_TRUE(viewport.draw(screen.out(), rows, {}, live(3)));
    std::string all;
    std::size_t pieces = 0;
    for (bool more = true; more; more = viewport.backlogged()) {
        if (pieces > 0) {
            ASSERT_TRUE(viewport.draw(screen.out(), {}, {}, live(3)));
        }
        auto piece = screen.take();
        EXPECT_LT(piece.size(), 2 * Viewport::piece_bytes);
        EXPECT_NE(piece.find("L2"), std::string::npos) << "the live frame comes with each piece";
        all += piece;
        ++pieces;
    }
    EXPECT_GT(pieces, 10u);
    std::vector<int> written;
    for (auto at = all.find("row "); at != std::string::npos; at = all.find("row ", at + 1))
        written.push_back(std::atoi(all.c_str() + at + 4));
    std::vector<int> expected(100'000);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(written, expected);

    // Rows still waiting at the end are written before the final ones.
    ASSERT_TRUE(viewport.draw(screen.out(), {"a", "b"}, {}, live(3)));
    ASSERT_TRUE(viewport.draw(screen.out(), rows, {}, live(3)));
    screen.take();
    ASSERT_TRUE(viewport.backlogged());
    ASSERT_TRUE(viewport.finish(screen.out(), {"final"}));
    auto last = screen.take();
    EXPECT_NE(last.find("row 100000\033[0m\r\nfinal\033[0m\r\n"), std::string::npos);
    EXPECT_FALSE(viewport.backlogged());
}

TEST(Viewport, AfterAResizeTheAnchorAllowsForReWrappedRows) {
    Screen screen;
    Viewport viewport(100, 3);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(1, 1);
    // Rows from the anchor to the cursor 100, 0 and 30 wide, the cursor at column 30.
    ui::frame::Frame frame;
    frame.rows = {std::string(100, 'a'), "", std::string(30, 'c')};
    frame.cursor_row = 2;
    frame.cursor_column = 30;
    ASSERT_TRUE(viewport.draw(screen.out(), {}, {}, frame));
    viewport.resize(80, 30);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(20, 31);
    EXPECT_EQ(viewport.anchor_row(), 17);  // 20 − (2 + 1) − 0
}

TEST(Viewport, AnEmptyLiveFrameKeepsARowAtTheBottom) {
    Screen screen;
    Viewport viewport(80, 5);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(1, 1);
    std::vector<std::string> committed(10, "committed");
    ASSERT_TRUE(viewport.draw(screen.out(), committed, {}, live(0)));
    ASSERT_TRUE(viewport.draw(screen.out(), {"one more"}, {}, live(0)));
    EXPECT_EQ(viewport.anchor_row(), 5);
    viewport.resize(40, 5);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    EXPECT_TRUE(viewport.anchor(5, 1));
    EXPECT_EQ(viewport.anchor_row(), 5);
}

TEST(Viewport, FinishWithoutAnAnchorOnlyResetsAndShowsTheCursor) {
    Screen screen;
    Viewport viewport(80, 24);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    screen.take();
    ASSERT_TRUE(viewport.finish(screen.out(), {"dropped"}));
    EXPECT_EQ(screen.take(), "\033[0m\033[?25h");
}

TEST(Viewport, FinishReplacesTheRedrawnArea) {
    Screen screen;
    Viewport viewport(80, 5);
    ASSERT_TRUE(viewport.request_anchor(screen.out()));
    viewport.anchor(1, 1);
    ASSERT_TRUE(viewport.draw(screen.out(), {}, {}, live(1)));
    screen.take();
    ASSERT_TRUE(viewport.finish(screen.out(), {"last", ""}));
    EXPECT_EQ(screen.take(), "\033[0m\r" + erase(5) + "last\033[0m\r\n\033[0m\r\n\033[?25h");
}

}  // namespace
}  // namespace tui::terminal::viewport
