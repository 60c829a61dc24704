/*
 * Compares the exact escape sequences of the command and status bars, and the accent colour taken
 * from the command bar's left group. Each test builds a Setup from placement and spans pairs,
 * starts a harness on it and renders from the resulting app. Expected strings spell out colours
 * and resets, so a change in the order of the sequences fails here even if the screen would look
 * the same.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "tui/src/text.hpp"
#include "tui/src/ui/widgets.hpp"
#include "tui/tests/harness.hpp"

namespace tui::ui::widgets {
namespace {

using core::Span;
using widget::Placement;

// Ends the text attributes and the foreground colour but has no 49, the background reset, so the
// band behind the text survives it.
constexpr std::string_view soft = "\033[22;23;24;27;29;39m";

// Widgets are named w0, w1 and so on in the order given. Each closure holds its own copy of the
// spans, because the vector is gone once this returns.
app::Setup with(std::vector<std::pair<Placement, core::Spans>> widgets) {
    app::Setup setup;
    int n = 0;
    for (auto& [placement, spans] : widgets)
        setup.sources.push(placement,
                           widget::from_fn(fmt::format("w{}", n++),
                                           [spans](const core::client::State&) { return spans; }));
    return setup;
}

TEST(Widgets, TheRightGroupEndsAtTheWidthAndTheLeftIsCut) {
    app::testing::Harness h(with({{Placement::CommandLeft, {Span::text(std::string(20, 'l'))}},
                                  {Placement::CommandRight, {Span::text(std::string(30, 'r'))}}}));
    // The right group keeps its 30 columns and 2 separate the groups, which leaves 40 − 30 − 2 = 8
    // for the left: seven letters and the ellipsis.
    auto row = render(*h.app, Placement::CommandLeft, Placement::CommandRight, 40, std::nullopt);
    EXPECT_EQ(row.width(), 40u);
    EXPECT_EQ(row.text(), fmt::format("\033[38;5;250m{}…{}  \033[38;5;250m{}{}",
                                      std::string(7, 'l'), soft, std::string(30, 'r'), soft));
}

TEST(Widgets, EmptyWidgetsGetNoSeparator) {
    app::testing::Harness h(with({{Placement::StatusLeft, {Span::text("a")}},
                                  {Placement::StatusLeft, {Span::text("")}},
                                  {Placement::StatusLeft, {Span::text("b\nc")}}}));
    auto row = render(*h.app, Placement::StatusLeft, Placement::StatusRight, 40, std::nullopt);
    // The empty middle widget adds neither text nor a second dot, and the newline inside the last
    // one becomes a space, keeping the bar on one row.
    EXPECT_EQ(row.text(), fmt::format("\033[38;5;250ma{}\033[38;5;242m · {}\033[38;5;250mb{} "
                                      "\033[38;5;250mc{}",
                                      soft, soft, soft, soft));
    EXPECT_EQ(status_bar(*h.app, 42), " " + row.text());

    app::testing::Harness none(with({{Placement::StatusLeft, {Span::text("")}},
                                     {Placement::StatusRight, {}},
                                     {Placement::CommandLeft, {Span::text("x")}}}));
    // Only the status placements count: the command widget has text, yet there is no status bar to
    // draw.
    EXPECT_EQ(status_bar(*none.app, 80), std::nullopt);
}

TEST(Widgets, BackgroundsReturnToTheBand) {
    core::Style on_red;
    on_red.background = core::Color::Red;
    app::testing::Harness h(with({{Placement::CommandLeft, {Span::text("m", on_red)}}}));
    // Without a right group the left one still leaves two columns.
    auto row = command_bar(*h.app, 10);
    // One column of text and seven erased ones fill 8 of the 10. The erased cells take the current
    // background, so red is set again before the erase and the band's 236 restored after it.
    EXPECT_EQ(row.text(), fmt::format("\033[38;5;250;48;5;52mm{}\033[48;5;236m"
                                      "\033[38;5;250;48;5;52m\033[7X\033[48;5;236m",
                                      soft));
}

TEST(Widgets, TheAccentIsTheFirstSpansColour) {
    app::testing::Harness green(with(
        {{Placement::CommandLeft, {Span::text(""), Span::text("code", {core::Color::Green})}}}));
    // The empty span in front is passed over, so the green of the next one decides.
    EXPECT_EQ(accent(*green.app), 114);
    app::testing::Harness plain(with({{Placement::CommandLeft, {Span::text("x")}}}));
    // Text without a colour of its own gives 250, the bar's default foreground; no accent at all
    // comes only from an empty left command group, as in the last case.
    EXPECT_EQ(accent(*plain.app), 250);
    app::testing::Harness spinner(
        with({{Placement::CommandLeft, {Span(Span::Spinner{{core::Color::Cyan}})}}}));
    EXPECT_EQ(accent(*spinner.app), 80);
    app::testing::Harness none(with({{Placement::StatusLeft, {Span::text("x")}}}));
    EXPECT_EQ(accent(*none.app), std::nullopt);
}

}  // namespace
}  // namespace tui::ui::widgets
