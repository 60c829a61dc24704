/*
 * Covers the two uses of reasoning details. Display turns each delta into the text to show and
 * remembers the last block between calls, so that it can put an empty line between blocks. merge()
 * collects streamed pieces into the list of details that a state carries.
 */
#include "providers/openrouter/reasoning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using openrouter::reasoning::Display;

nlohmann::json part(std::string_view text, std::optional<int> index = std::nullopt,
                    std::string_view type = "reasoning.text") {
    nlohmann::json detail = {{"type", type}};
    // Summaries keep their text under a different member, so both spellings can be tested.
    detail[type == "reasoning.summary" ? "summary" : "text"] = text;
    if (index) detail["index"] = *index;
    return detail;
}

// The thinking shown for each delta (its details), joined.
std::string shown(Display& display, const std::vector<std::vector<nlohmann::json>>& deltas) {
    // One display has to see the deltas in order, since the break before a block depends on what
    // was shown last.
    std::string all;
    for (const auto& details : deltas)
        all += display.fragment(std::nullopt, details);
    return all;
}

TEST(ReasoningDisplay, SeparatesBlocksByOneEmptyLine) {
    Display display;
    EXPECT_EQ(shown(display, {{part("first", 0)}, {part("second", 1)}}), "first\n\nsecond");
    Display same;
    EXPECT_EQ(shown(same, {{part("first", 0)}, {part(" more", 0)}}), "first more");
    Display ends_with_break;
    // Line breaks already present on either side count: "first\n" and "\nsecond" together make the
    // empty line, so none is added.
    EXPECT_EQ(shown(ends_with_break, {{part("first\n", 0)}, {part("\nsecond", 1)}}),
              "first\n\nsecond");
    Display summary;
    // The index is the same, but the change of type alone starts a new block.
    EXPECT_EQ(shown(summary, {{part("a", 0, "reasoning.summary")}, {part("b", 0)}}), "a\n\nb");
    // Blank text keeps the new block pending until visible text comes.
    Display blank;
    // The blank piece is shown at once but uses up no break, which comes only with "b": "a", " ",
    // then "\n\nb".
    EXPECT_EQ(shown(blank, {{part("a", 0)}, {part(" ", 1)}, {part("b", 1)}}), "a \n\nb");
}

TEST(ReasoningDisplay, ComparesIdsBeforeIndexes) {
    auto with_id = [](std::string_view text, int index, std::string_view id) {
        auto detail = part(text, index);
        detail["id"] = id;
        return detail;
    };
    Display display;
    EXPECT_EQ(shown(display, {{with_id("a", 0, "x")}, {with_id("b", 0, "y")}}), "a\n\nb");
    // Without ids on both sides the indexes decide; a missing index takes the last one.
    Display mixed;
    // "b" has neither id nor index and so takes over index 0; "c" has index 0 as well, so no break
    // appears.
    EXPECT_EQ(shown(mixed, {{with_id("a", 0, "x")}, {part("b")}, {part("c", 0)}}), "abc");
}

TEST(ReasoningDisplay, PrefersTheReasoningTextUnlessTheDetailsSpellItOut) {
    Display one;
    // A single detail never replaces the reasoning text, even when the two differ.
    EXPECT_EQ(one.fragment("the reasoning", {part("the detail", 0)}), "the reasoning");
    Display joined;
    // "a" and "b" join to exactly "ab", so the details win, as they also show where the blocks
    // part.
    EXPECT_EQ(joined.fragment("ab", {part("a", 0), part("b", 1)}), "a\n\nb");
    Display differs;
    EXPECT_EQ(differs.fragment("other", {part("a", 0), part("b", 1)}), "other");
    // The key was cleared: the next part starts no new block.
    EXPECT_EQ(differs.fragment(std::nullopt, {part("c", 5)}), "c");
    Display hidden;
    // Encrypted data and empty text show nothing.
    EXPECT_EQ(hidden.fragment(std::nullopt,
                              {{{"type", "reasoning.encrypted"}, {"data", "x"}}, part("", 0)}),
              "");
    EXPECT_EQ(hidden.fragment("", {}), "");
}

TEST(ReasoningDisplay, StartsOverWhenReset) {
    Display display;
    EXPECT_EQ(display.fragment(std::nullopt, {part("a", 0)}), "a");
    display.reset();
    // Without the reset, going from index 0 to 1 would put an empty line before "b".
    EXPECT_EQ(display.fragment(std::nullopt, {part("b", 1)}), "b");
}

TEST(ReasoningMerge, JoinsPiecesOfTheSameDetail) {
    std::vector<nlohmann::json> details;
    openrouter::reasoning::merge(details, part("a", 0));
    // A null member is not stored, so the real signature can still be set by the next piece, which
    // in turn leaves the text "ab" alone.
    openrouter::reasoning::merge(
        details, {{"type", "reasoning.text"}, {"index", 0}, {"text", "b"}, {"signature", nullptr}});
    openrouter::reasoning::merge(details,
                                 {{"type", "reasoning.text"}, {"index", 0}, {"signature", "s"}});
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].dump(),
              R"({"index":0,"signature":"s","text":"ab","type":"reasoning.text"})");

    openrouter::reasoning::merge(details, part("c", 1));
    openrouter::reasoning::merge(details, part("d", 1, "reasoning.summary"));
    openrouter::reasoning::merge(details, "not an object");
    openrouter::reasoning::merge(details, part("e"));
    // The five are the joined detail, "c", "d" with its other type, the string kept as it is, and
    // "e", which finds no object before it to join.
    EXPECT_EQ(details.size(), 5u);
}

}  // namespace
