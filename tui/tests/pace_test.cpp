#include <gtest/gtest.h>

#include <string>

#include "tui/src/terminal/pace.hpp"

namespace tui::terminal::pace {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view request = "\033[18t\033[5n";

struct Screen {
    std::string written;
    viewport::Output out() {
        return [this](std::string_view bytes) -> core::Result<void> {
            written += bytes;
            return {};
        };
    }
    std::string take() { return std::exchange(written, {}); }
};

const Size console{100, 30};

TEST(Pace, FramesWaitForTheTerminalOnceItHasAnswered) {
    Screen screen;
    Pace pace;
    ASSERT_TRUE(pace.elapse(screen.out(), 0ms, console));
    // Until the terminal answers, frames go out as they come, one request behind them.
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), request);
    EXPECT_TRUE(pace.ready());
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), "");
    pace.reported(console);
    pace.answered();

    // Then each frame waits for the answer to the request after the last one.
    EXPECT_TRUE(pace.ready());
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), request);
    EXPECT_FALSE(pace.ready());
    ASSERT_TRUE(pace.elapse(screen.out(), 150ms, console));
    EXPECT_FALSE(pace.ready());
    pace.reported(console);
    pace.answered();
    EXPECT_TRUE(pace.ready());

    // An answer that does not come is waited for briefly; while it is out no request is put,
    // so that it cannot be taken for a later one's.
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), request);
    ASSERT_TRUE(pace.elapse(screen.out(), Pace::answer_wait, console));
    EXPECT_TRUE(pace.ready());
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), "");
    pace.answered();  // late
    ASSERT_TRUE(pace.follow(screen.out()));
    EXPECT_EQ(screen.take(), request);
    EXPECT_FALSE(pace.ready());
}

// A terminal that answers, one request behind the frame drawn at 100 × 30.
Pace answering(Screen& screen) {
    Pace pace;
    EXPECT_TRUE(pace.elapse(screen.out(), 0ms, console));
    EXPECT_TRUE(pace.follow(screen.out()));
    pace.reported(console);
    pace.answered();
    screen.take();
    return pace;
}

// Steps of `ask_interval` with the console at `size`, each request answered with `report`, until
// a frame may be drawn: the time that took.
std::chrono::milliseconds wait_for_frame(Pace& pace, Screen& screen, Size size, Size report) {
    auto waited = 0ms;
    for (; !pace.ready() && waited < 10 * Pace::size_wait; waited += Pace::ask_interval) {
        EXPECT_TRUE(pace.elapse(screen.out(), Pace::ask_interval, size));
        if (screen.take() == request) {
            pace.reported(report);
            pace.answered();
        }
    }
    return waited;
}

// Frames wait while the size changes, and the terminal is asked meanwhile: it may draw at a new
// size before the console's size follows.
TEST(Pace, FramesWaitUntilTheSizeHasSettled) {
    const Size narrower{70, 30};
    struct Case {
        const char* name;
        Size report;  // the terminal's answers after the change
        bool console_late;
    };
    for (const auto& c : {Case{"the console's size changes", narrower, false},
                          Case{"the terminal reports a new size first", narrower, true},
                          Case{"width first, as tmux 3.3a reports it", {30, 70}, false}}) {
        SCOPED_TRACE(c.name);
        Screen screen;
        auto pace = answering(screen);
        if (c.console_late) {
            ASSERT_TRUE(pace.follow(screen.out()));
            pace.reported(c.report);
            pace.answered();
            screen.take();
            EXPECT_FALSE(pace.ready());
            // Held while the console is still at the old size, then the settling begins again.
            auto held = 0ms;
            for (; held < 150ms; held += Pace::ask_interval) {
                ASSERT_TRUE(pace.elapse(screen.out(), Pace::ask_interval, console));
                if (screen.take() == request) {
                    pace.reported(c.report);
                    pace.answered();
                }
                EXPECT_FALSE(pace.ready());
            }
        }
        ASSERT_TRUE(pace.elapse(screen.out(), 1ms, narrower));
        EXPECT_FALSE(pace.ready());
        auto waited = wait_for_frame(pace, screen, narrower, c.report);
        EXPECT_GE(waited, Pace::settle - Pace::ask_interval);
        EXPECT_LE(waited, Pace::settle + 2 * Pace::ask_interval);
        ASSERT_TRUE(pace.elapse(screen.out(), Pace::ask_interval, narrower));
        EXPECT_EQ(screen.take(), "");  // settled: asked only after frames
        EXPECT_TRUE(pace.ready());
    }
}

// A terminal whose reports never agree with the console is waited for at most `size_wait`, and
// not again until the console's size changes.
TEST(Pace, ReportsThatNeverAgreeAreSetAside) {
    Screen screen;
    auto pace = answering(screen);
    ASSERT_TRUE(pace.follow(screen.out()));
    pace.reported({120, 40});
    pace.answered();
    auto waited = wait_for_frame(pace, screen, console, {120, 40});
    EXPECT_TRUE(pace.ready());
    EXPECT_GE(waited, Pace::size_wait);
    EXPECT_LE(waited, Pace::size_wait + 2 * Pace::ask_interval);
    ASSERT_TRUE(pace.elapse(screen.out(), Pace::ask_interval, console));
    EXPECT_TRUE(pace.ready());
    ASSERT_TRUE(pace.elapse(screen.out(), 1ms, {90, 30}));
    EXPECT_FALSE(pace.ready());
}

}  // namespace
}  // namespace tui::terminal::pace
