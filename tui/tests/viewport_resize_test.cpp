#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/terminal/viewport.hpp"
#include "tui/tests/rewrapping_terminal.hpp"

// The viewport before a terminal that rewraps its rows on a resize: whatever the terminal pushed
// into its scroll-back, each committed row and each word of the paragraph in progress is there
// once, in order, and the live frame is on the screen once.
namespace tui::terminal::viewport {
namespace {

using Lines = std::vector<std::string>;

Lines laid_out(const Lines& words, std::size_t width) {
    Lines rows{""};
    for (const auto& word : words) {
        if (!rows.back().empty() && rows.back().size() + 1 + word.size() > width)
            rows.emplace_back();
        if (!rows.back().empty()) rows.back() += ' ';
        rows.back() += word;
    }
    return rows;
}

ui::frame::Frame prompt_box(std::size_t rows, std::size_t width) {
    ui::frame::Frame frame;
    frame.rows.push_back(std::string(width, '='));
    frame.rows.push_back("> PROMPT");
    for (std::size_t i = 2; i + 1 < rows; ++i)
        frame.rows.push_back(fmt::format("| bar {}", i));
    frame.rows.push_back(std::string(width, '='));
    frame.cursor_row = 1;
    frame.cursor_column = 8;
    return frame;
}

struct Resize {
    std::size_t width, height;
};

struct Case {
    const char* name;
    std::size_t committed;  // rows committed before the paragraph
    std::size_t frame;      // rows of the live frame
    std::vector<Resize> sizes;
    bool in_flight;  // the terminal reads the frame drawn before each resize only after it
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Session {
  public:
    Session() : terminal_(100, 30), viewport_(100, 30) {
        for (int i = 1; i <= 5; ++i)
            terminal_.write(fmt::format("$ shell {}\r\n", i));
        EXPECT_TRUE(viewport_.request_anchor(out()));
        answer();
    }

    Output out() {
        return [this](std::string_view bytes) -> core::Result<void> {
            if (holding_)
                held_ += bytes;
            else
                terminal_.write(bytes);
            return {};
        };
    }

    void answer() {
        auto [row, column] = terminal_.cursor();
        viewport_.anchor(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column));
    }

    void draw(const Lines& committed, const Lines& tail, std::size_t frame) {
        ASSERT_TRUE(viewport_.draw(out(), committed, tail, prompt_box(frame, viewport_.width())));
        while (viewport_.backlogged())
            ASSERT_TRUE(viewport_.draw(out(), {}, tail, prompt_box(frame, viewport_.width())));
    }

    // The frame drawn last is still on its way when the window changes, if `in_flight`.
    void resize(Resize to, bool in_flight, const Lines& tail, std::size_t frame) {
        if (in_flight) {
            holding_ = true;
            draw({}, tail, frame);
            holding_ = false;
        }
        terminal_.resize(to.width, to.height);
        terminal_.write(std::exchange(held_, {}));
        viewport_.resize(static_cast<std::uint16_t>(to.width),
                         static_cast<std::uint16_t>(to.height));
        ASSERT_TRUE(viewport_.request_anchor(out()));
        answer();
    }

    std::size_t width() const { return viewport_.width(); }
    const RewrappingTerminal& terminal() const { return terminal_; }

  private:
    RewrappingTerminal terminal_;
    Viewport viewport_;
    bool holding_ = false;
    std::string held_;
};

class ViewportResized : public ::testing::TestWithParam<Case> {};

TEST_P(ViewportResized, LeavesEachRowOnceAndTheFrameOnTheScreen) {
    const auto& c = GetParam();
    Session session;
    Lines committed;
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
        if (i >= 100 && resized < c.sizes.size())
            session.resize(c.sizes[resized++], c.in_flight, tail, c.frame);
    }
    session.draw(laid_out(words, session.width()), {}, c.frame);

    auto all = session.terminal().logical();
    std::size_t at = 0;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(std::count(all.begin(), all.end(), fmt::format("$ shell {}", i)), 1) << i;
    for (const auto& row : committed) {
        EXPECT_EQ(std::count(all.begin(), all.end(), row), 1) << row;
        auto found = std::find(all.begin() + static_cast<std::ptrdiff_t>(at), all.end(), row);
        EXPECT_NE(found, all.end()) << "in order: " << row;
        if (found != all.end()) at = static_cast<std::size_t>(found - all.begin());
    }
    Lines seen;
    std::size_t prompts = 0;
    for (const auto& line : all) {
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            if (word.size() > 1 && word[0] == 'w') seen.push_back(word);
            if (word == "PROMPT") ++prompts;
        }
    }
    EXPECT_EQ(seen, words) << fmt::format("{}", fmt::join(all, "\n"));
    EXPECT_EQ(prompts, 1u) << fmt::format("{}", fmt::join(all, "\n"));
    auto screen = session.terminal().screen();
    EXPECT_NE(std::find(screen.begin(), screen.end(), "> PROMPT"), screen.end());
}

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
        Case{"FillsTheScreenAfterANarrowing", 20, 5, {{60, 30}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tui::terminal::viewport
