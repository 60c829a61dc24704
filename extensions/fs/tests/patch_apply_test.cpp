#include "extensions/fs/src/patch/apply.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using fs::patch::Hunk;
using fs::patch::Line;
using fs::patch::apply::apply;

// A hunk from lines marked as in a diff: " unchanged", "-removed", "+added".
Hunk hunk(std::optional<std::uint64_t> start, std::vector<std::string> lines,
          bool old_no_newline = false, bool new_no_newline = false) {
    Hunk result{start, {}, old_no_newline, new_no_newline};
    for (const auto& line : lines) {
        auto kind = line[0] == '-'   ? Line::Kind::Removed
                    : line[0] == '+' ? Line::Kind::Added
                                     : Line::Kind::Unchanged;
        result.lines.push_back(Line{kind, line.substr(1)});
    }
    return result;
}

// The new text, or "error: {message}".
std::string applied(std::string_view text, const std::vector<Hunk>& hunks) {
    auto result = apply(text, hunks);
    if (!result) return "error: " + result.error().message();
    return *result;
}

// "line 1\nline 2\n…" up to n.
std::string numbered(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += fmt::format("line {}\n", i);
    return text;
}

TEST(PatchApply, NoHunksKeepsTheBytes) {
    for (std::string_view text : {"", "x", "a\r\nb\nc", "x\n\n", "a\r", "\r\n\r\n"}) {
        EXPECT_EQ(applied(text, {}), text);
    }
}

TEST(PatchApply, Terminators) {
    // Lines keep their own terminators; added ones take the dominant one, LF on a tie.
    EXPECT_EQ(applied("a\r\nb\r\nc\r\n", {hunk(2, {" a", "-b", "+B", "+B2", " c"})}),
              "a\r\nB\r\nB2\r\nc\r\n");
    EXPECT_EQ(applied("a\r\nb\r\nc\nd\n", {hunk(2, {" b", "+new", " c"})}),
              "a\r\nb\r\nnew\nc\nd\n");
    // A last line without a line feed gets the dominant terminator when lines follow it.
    EXPECT_EQ(applied("a\r\nb", {hunk(2, {" b", "+c"}, true, true)}), "a\r\nb\r\nc");
}

TEST(PatchApply, WhiteSpaceLevels) {
    // Trailing blanks and tabs: level 1. Unchanged lines keep the file's text.
    EXPECT_EQ(applied("keep \t\nold\t\nend\n", {hunk(std::nullopt, {" keep", "-old", "+new"})}),
              "keep \t\nnew\nend\n");
    // Indentation: level 2.
    EXPECT_EQ(applied("    if (x) {\n        y();\n    }\n",
                      {hunk(std::nullopt, {" if (x) {", "-  y();", "+  z();", " }"})}),
              "    if (x) {\n  z();\n    }\n");
    // Unicode white space counts too (a no-break space).
    EXPECT_EQ(applied("a\xC2\xA0\nb\n", {hunk(std::nullopt, {" a", "-b", "+c"})}),
              "a\xC2\xA0\nc\n");
}

TEST(PatchApply, PlacementWithoutLineNumbers) {
    // The exact match wins over one that matches only once white space is trimmed.
    EXPECT_EQ(applied("x \ny\nx\ny\n", {hunk(std::nullopt, {" x", "-y", "+z"})}), "x \ny\nx\nz\n");
    EXPECT_EQ(applied("x\ny\nx\ny\n", {hunk(std::nullopt, {" x", "-y", "+z"})}),
              "error: hunk 1 matches 2 places in the file; add the line numbers of its `@@` header "
              "or more unchanged lines around the change");
    // Only the lowest level counts: two trimmed matches are as ambiguous as two exact ones.
    EXPECT_EQ(applied("x \ny\nx\t\ny\n", {hunk(std::nullopt, {" x", "-y", "+z"})}),
              "error: hunk 1 matches 2 places in the file; add the line numbers of its `@@` header "
              "or more unchanged lines around the change");
}

TEST(PatchApply, PlacementWithLineNumbers) {
    // Exactly at line 40 (30 away from line 10), with trimmed white space at line 12: nearest.
    std::string text = numbered(50);
    auto replace_line = [&](int number, std::string_view with) {
        auto from = text.find(fmt::format("line {}\n", number));
        text.replace(from, fmt::format("line {}", number).size(), with);
    };
    replace_line(40, "target");
    replace_line(12, "  target");
    auto result = applied(text, {hunk(10, {"-target", "+hit"})});
    EXPECT_NE(result.find("line 11\nhit\nline 13\n"), std::string::npos) << result;
    EXPECT_NE(result.find("line 39\ntarget\nline 41\n"), std::string::npos) << result;

    // On equal distance the lower level wins, then the earlier position.
    EXPECT_EQ(applied("t \nx\nt\n", {hunk(2, {"-t", "+T"})}), "t \nx\nT\n");
    EXPECT_EQ(applied("t\nx\nt\n", {hunk(2, {"-t", "+T"})}), "T\nx\nt\n");
}

TEST(PatchApply, PureInsertions) {
    // Past the end: clamped to the number of lines, so the lines are appended.
    EXPECT_EQ(applied("1\n2\n3\n4\n5\n", {hunk(10, {"+6", "+7"})}), "1\n2\n3\n4\n5\n6\n7\n");
    EXPECT_EQ(applied("1\n2\n", {hunk(1, {"+a"})}), "1\na\n2\n");
    EXPECT_EQ(applied("1\n2\n", {hunk(0, {"+a"})}), "a\n1\n2\n");
    EXPECT_EQ(applied("1\n", {hunk(std::nullopt, {"+a"})}),
              "error: hunk 1 only adds lines, so it needs unchanged lines around them or the line "
              "numbers of its `@@` header to place them");
    EXPECT_EQ(applied("", {hunk(std::nullopt, {"+a", "+b"})}), "a\nb\n");
    EXPECT_EQ(applied("", {hunk(0, {"+a", "+b"})}), "a\nb\n");
}

TEST(PatchApply, HunksInFileOrder) {
    EXPECT_EQ(applied("a\nb\nc\nd\n", {hunk(3, {"-c", "+C"}), hunk(1, {"-a", "+A"})}),
              "error: hunk 2 does not match the file: its unchanged and removed lines were not "
              "found after the previous hunk, and hunks must be in the order of the file. They "
              "start with:\n  a\nRead the file again and copy them exactly.");
    EXPECT_EQ(applied("a\nb\n", {hunk(1, {" q", "-r", "-s", "+t", " u"})}),
              "error: hunk 1 does not match the file: its unchanged and removed lines were not "
              "found. They start with:\n  q\n  r\n  s\nRead the file again and copy them exactly.");
}

TEST(PatchApply, LaterHunksFollowTheShift) {
    // The first hunk is found 3 lines below its header and adds a line, so the second, whose
    // lines occur both at its header's line and 4 lines below, goes to the shifted place.
    std::string text = numbered(30);
    auto put = [&](int number, std::string_view with) {
        auto from = text.find(fmt::format("line {}\n", number));
        text.replace(from, fmt::format("line {}", number).size(), with);
    };
    put(8, "anchor");
    put(20, "target");
    put(24, "target");
    auto result = applied(text, {hunk(5, {" anchor", "+inserted"}), hunk(20, {"-target", "+hit"})});
    EXPECT_NE(result.find("anchor\ninserted\n"), std::string::npos) << result;
    EXPECT_NE(result.find("line 19\ntarget\nline 21\n"), std::string::npos) << result;
    EXPECT_NE(result.find("line 23\nhit\nline 25\n"), std::string::npos) << result;
}

TEST(PatchApply, FinalNewline) {
    // The old side had no newline, the new one has.
    EXPECT_EQ(applied("a\nb", {hunk(1, {" a", "-b", "+B"}, true, false)}), "a\nB\n");
    // The new side has none.
    EXPECT_EQ(applied("a\nb\n", {hunk(1, {" a", "-b", "+B"}, false, true)}), "a\nB");
    // A hunk away from the end keeps the file's state, either way.
    EXPECT_EQ(applied("a\nb\nc", {hunk(1, {"-a", "+A", " b"})}), "A\nb\nc");
    EXPECT_EQ(applied("a\nb\nc\n", {hunk(1, {"-a", "+A", " b"})}), "A\nb\nc\n");
    // Removing everything leaves the empty text.
    EXPECT_EQ(applied("a\nb", {hunk(1, {"-a", "-b"}, true, false)}), "");
}

TEST(PatchApply, HugeLineNumbers) {
    // Line numbers beyond any file are clamped, never overflowed.
    EXPECT_EQ(applied("a\n", {hunk(UINT64_MAX, {"+b"})}), "a\nb\n");
    EXPECT_EQ(applied("a\nb\n", {hunk(UINT64_MAX, {"-b", "+c"}), hunk(UINT64_MAX, {"+d"})}),
              "a\nc\nd\n");
}

}  // namespace
