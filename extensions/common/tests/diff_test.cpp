#include "extensions/common/view/diff.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace diff = extension_common::view::diff;
using core::Color;
using core::Spans;
using diff::Hunk;
using diff::Line;
using Kind = diff::Line::Kind;
using extension_common::view::Row;
using namespace view_test;

Line U(std::string text) {
    return {Kind::Unchanged, std::move(text)};
}
Line R(std::string text) {
    return {Kind::Removed, std::move(text)};
}
Line A(std::string text) {
    return {Kind::Added, std::move(text)};
}

// The rows of the number column and line, as the diff draws them.
Row unchanged(std::string number, std::string text) {
    return {dim(number + " "), dim("  " + text)};
}
Row removed(std::string number, std::string text) {
    return {on(number + " ", Color::Red, true), on("- " + text, Color::Red)};
}
Row added(std::string number, std::string text) {
    return {on(number + " ", Color::Green, true), on("+ " + text, Color::Green)};
}

std::string numbered_lines(std::size_t first, std::size_t count, std::string_view tag = "l") {
    std::string text;
    for (std::size_t i = first; i < first + count; ++i)
        text += fmt::format("{}{}\n", tag, i);
    return text;
}

TEST(DiffLines, ComparesLineByLineWithRemovalsFirst) {
    struct Case {
        std::string name;
        std::string old_text;
        std::string new_text;
        std::vector<Line> expected;
    };
    std::vector<Case> cases = {
        {"equal", "a\nb\n", "a\nb\n", {U("a"), U("b")}},
        {"both empty", "", "", {}},
        {"from nothing", "", "a\nb\nc", {A("a"), A("b"), A("c")}},
        {"to nothing", "a\nb\n", "", {R("a"), R("b")}},
        {"replace middle", "a\nb\nc\n", "a\nB\nc\n", {U("a"), R("b"), A("B"), U("c")}},
        {"crlf equals lf", "a\r\nb\r\n", "a\nb\n", {U("a"), U("b")}},
        {"lone cr stays", "a\nb\r", "a\nb", {U("a"), R("b\r"), A("b")}},
        {"cr inside a line", "a\rb\n", "a\rb\n", {U("a\rb")}},
        {"final line feed begins no line", "a\n", "a\n\n", {U("a"), A("")}},
        // A tie in the walk adds first; the regrouping then puts each stretch's removals first.
        {"tie", "a\nb\n", "b\na\n", {A("b"), U("a"), R("b")}},
        {"stretch regrouped",
         "x\n1\n2\ny\n",
         "x\n3\n1\n4\ny\n",
         {U("x"), A("3"), U("1"), R("2"), A("4"), U("y")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff::lines(c.old_text, c.new_text), c.expected) << c.name;
}

// Middles whose first and last lines differ, so that neither prefix nor suffix trims them,
// with the lines between shared: the table finds them, the fallback does not.
std::vector<Line> middles(std::size_t old_extra) {
    std::string shared = numbered_lines(1, 1998);
    std::string old_text = "X\n" + numbered_lines(0, old_extra, "x") + shared + "Y\n";
    std::string new_text = "Z\n" + shared + "W\n";
    return diff::lines(old_text, new_text);
}

TEST(DiffLines, ComparesMiddlesUpToFourMillionCellsAndFallsBackBeyond) {
    auto table = middles(0);  // 2000 × 2000
    ASSERT_EQ(table.size(), 2002u);
    EXPECT_EQ(table[0], R("X"));
    EXPECT_EQ(table[1], A("Z"));
    EXPECT_EQ(table[2], U("l1"));
    EXPECT_EQ(table[2000], R("Y"));
    EXPECT_EQ(table[2001], A("W"));

    auto fallback = middles(1);  // 2001 × 2000
    ASSERT_EQ(fallback.size(), 4001u);
    for (std::size_t i = 0; i < 2001; ++i)
        EXPECT_EQ(fallback[i].kind, Kind::Removed) << i;
    for (std::size_t i = 2001; i < 4001; ++i)
        EXPECT_EQ(fallback[i].kind, Kind::Added) << i;
    EXPECT_EQ(fallback[2001], A("Z"));
}

std::vector<Line> changed_at(std::vector<std::size_t> positions, std::size_t count) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(U(fmt::format("l{}", i)));
    for (auto p : positions)
        lines[p].kind = Kind::Removed;
    return lines;
}

TEST(DiffHunks, GroupChangesWithThreeLinesOfContext) {
    EXPECT_TRUE(diff::hunks(diff::lines("a\nb\n", "a\nb\n")).empty());

    auto from_nothing = diff::hunks(diff::lines("", "a\nb\nc\n"));
    ASSERT_EQ(from_nothing.size(), 1u);
    EXPECT_EQ(from_nothing[0].old_start, 1u);
    EXPECT_EQ(from_nothing[0].new_start, 1u);
    EXPECT_EQ(from_nothing[0].lines.size(), 3u);

    auto first_line = diff::hunks(diff::lines("a\nb\nc\nd\ne\nf\n", "A\nb\nc\nd\ne\nf\n"));
    ASSERT_EQ(first_line.size(), 1u);
    EXPECT_EQ(first_line[0], (Hunk{1, 1, {R("a"), A("A"), U("b"), U("c"), U("d")}}));

    auto six_apart = diff::hunks(changed_at({10, 17}, 30));
    ASSERT_EQ(six_apart.size(), 1u);
    EXPECT_EQ(six_apart[0].old_start, 8u);
    EXPECT_EQ(six_apart[0].lines.size(), 14u);  // 7 to 20

    auto seven_apart = diff::hunks(changed_at({10, 18}, 30));
    ASSERT_EQ(seven_apart.size(), 2u);
    EXPECT_EQ(seven_apart[0].old_start, 8u);
    EXPECT_EQ(seven_apart[0].new_start, 8u);
    EXPECT_EQ(seven_apart[1].old_start, 16u);
    EXPECT_EQ(seven_apart[1].new_start, 15u);  // line 10 is gone from the new text
    EXPECT_EQ(seven_apart[1].lines.front(), U("l15"));
    EXPECT_EQ(seven_apart[1].lines.back(), U("l21"));
}

TEST(DiffHunks, StartAfterAddedAndRemovedLinesBefore) {
    std::vector<Line> lines{A("n1"), A("n2"), R("o1"), U("u1"), U("u2"), U("u3"),
                            U("u4"), U("u5"), U("u6"), U("u7"), U("u8"), R("o2")};
    auto hunks = diff::hunks(lines);
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[1].old_start, 7u);  // o1 and u1 to u5 come before u6
    EXPECT_EQ(hunks[1].new_start, 8u);  // n1, n2 and u1 to u5
    EXPECT_EQ(diff::stats(hunks), (diff::Stats{2, 2}));
}

TEST(DiffStatSpans, ShowGreenAddedAndRedRemovedWithMinusSign) {
    EXPECT_EQ(diff::stat_spans(3, 0), Spans{colored("+3", Color::Green)});
    EXPECT_EQ(diff::stat_spans(0, 0), Spans{});
    EXPECT_EQ(diff::stat_spans(0, 4), Spans{colored("−4", Color::Red)});
    EXPECT_EQ(diff::stat_spans(2, 5),
              (Spans{colored("+2", Color::Green), plain(" "), colored("−5", Color::Red)}));
}

TEST(DiffRow, AlignsNumberAndReplacesTabsThenControls) {
    EXPECT_EQ(diff::row(A("x\ty"), true, 7, 3),
              (Row{on("  7 ", Color::Green, true), on("+ x    y", Color::Green)}));
    EXPECT_EQ(diff::row(R("a\x1b"
                          "b"),
                        true, 12, 1),
              removed("12", "ab"));
    EXPECT_EQ(diff::row(U("same"), false, 5, 2), unchanged("  ", "same"));
    EXPECT_EQ(diff::gap(1, 2), Row{dim("   ⋯ 1 unchanged line")});
    EXPECT_EQ(diff::gap(4, 0), Row{dim(" ⋯ 4 unchanged lines")});
}

TEST(DiffNumberWidth, CountsDigitsOfLargestStartPlusLines) {
    EXPECT_EQ(diff::number_width(Hunk{95, 90, std::vector<Line>(5)}), 3u);
    EXPECT_EQ(diff::number_width(Hunk{94, 90, std::vector<Line>(5)}), 2u);
    EXPECT_EQ(diff::number_width(Hunk{std::nullopt, std::nullopt, std::vector<Line>(3)}), 1u);
}

TEST(DiffRows, NumberLinesAndShowGapBetweenHunks) {
    auto lines = changed_at({10, 18}, 30);
    lines.insert(lines.begin() + 19, A("new"));
    std::vector<Row> expected = {
        unchanged(" 8", "l7"),  unchanged(" 9", "l8"),  unchanged("10", "l9"),
        removed("11", "l10"),   unchanged("11", "l11"), unchanged("12", "l12"),
        unchanged("13", "l13"), diff::gap(1, 2),        unchanged("15", "l15"),
        unchanged("16", "l16"), unchanged("17", "l17"), removed("19", "l18"),
        added("18", "new"),     unchanged("19", "l19"), unchanged("20", "l20"),
        unchanged("21", "l21"),
    };
    EXPECT_EQ(diff::rows(diff::hunks(lines), 100), expected);
    EXPECT_TRUE(diff::rows({}, 100).empty());
}

TEST(DiffRows, ShowLongUnchangedRunsInsideHunkAsGap) {
    std::vector<Line> lines{R("r")};
    for (int i = 1; i <= 9; ++i)
        lines.push_back(U(fmt::format("u{}", i)));
    lines.push_back(A("a"));
    std::vector<Row> expected = {
        removed(" 1", "r"),    unchanged(" 1", "u1"), unchanged(" 2", "u2"),
        unchanged(" 3", "u3"), diff::gap(3, 2),       unchanged(" 7", "u7"),
        unchanged(" 8", "u8"), unchanged(" 9", "u9"), added("10", "a"),
    };
    EXPECT_EQ(diff::rows({Hunk{1, 1, lines}}, 100), expected);

    // At the hunk's start the first line is shown before the run is looked at again; a run
    // that reaches the hunk's last line is shown whole.
    std::vector<Line> leading;
    for (int i = 1; i <= 9; ++i)
        leading.push_back(U(fmt::format("u{}", i)));
    leading.push_back(A("a"));
    auto rows = diff::rows({Hunk{1, 1, leading}}, 100);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], unchanged(" 1", "u1"));
    EXPECT_EQ(rows[4], diff::gap(2, 2));
    EXPECT_EQ(rows[5], unchanged(" 7", "u7"));

    std::vector<Line> trailing{A("a")};
    for (int i = 1; i <= 9; ++i)
        trailing.push_back(U(fmt::format("u{}", i)));
    EXPECT_EQ(diff::rows({Hunk{1, 1, trailing}}, 100).size(), 10u);
}

TEST(DiffRows, CloseWithCountOfRowsLeftOut) {
    // 14 rows: a hunk of 12 lines, a gap, and a second hunk of one line.
    std::vector<Line> lines;
    for (int i = 0; i < 11; ++i)
        lines.push_back(R(fmt::format("r{}", i)));
    lines.push_back(U("u"));
    std::vector<Hunk> hunks{Hunk{1, 1, lines}, Hunk{20, 8, {A("a")}}};
    ASSERT_EQ(diff::rows(hunks, 100).size(), 14u);

    auto ten = diff::rows(hunks, 10);
    ASSERT_EQ(ten.size(), 11u);
    EXPECT_EQ(ten[9], removed("10", "r9"));
    EXPECT_EQ(ten[10], Row{dim("   … 4 more lines")});

    auto thirteen = diff::rows(hunks, 13);
    ASSERT_EQ(thirteen.size(), 14u);
    EXPECT_EQ(thirteen[12], diff::gap(7, 2));  // gap rows count like any other
    EXPECT_EQ(thirteen[13], Row{dim("   … 1 more line")});

    EXPECT_EQ(diff::rows(hunks, 0), (std::vector<Row>{{dim("   … 14 more lines")}}));
    EXPECT_EQ(diff::rows(hunks, 14), diff::rows(hunks, 100));
}

TEST(DiffRows, WithoutStartNumbersLeaveNumberColumnBlank) {
    std::vector<Row> expected = {unchanged(" ", "a"), removed(" ", "b"), added(" ", "c")};
    EXPECT_EQ(diff::rows({Hunk{std::nullopt, std::nullopt, {U("a"), R("b"), A("c")}}}, 10),
              expected);
    // With only an old start the new numbers continue from it.
    EXPECT_EQ(diff::rows({Hunk{4, std::nullopt, {U("a"), R("b"), A("c")}}}, 10),
              (std::vector<Row>{unchanged("4", "a"), removed("5", "b"), added("5", "c")}));
}

}  // namespace
