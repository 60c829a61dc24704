/*
 * Checks the parser through what it hands back: a tree of nodes, an optional syntax fault and an
 * optional fault for trailing characters. Tables of texts pin down the wording and column of
 * faults, the nesting limit and the kind given to each number. Further tests look into the tree
 * itself, at member order, recorded positions and what remains when the text breaks off.
 */
#include "core/json/parse.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using core::json::Node;
using core::json::parse;

// Folds the outcome into one string, so that a table row needs a single comparison. The syntax
// fault goes first, then trailing characters, and "ok" stands for neither.
std::string fault_of(std::string_view text) {
    auto parsed = parse(text);
    if (parsed.syntax) return parsed.syntax->render();
    if (parsed.trailing) return parsed.trailing->render();
    return "ok";
}

TEST(Parse, SyntaxFaultsNameTheirPlaceAsSerdeJsonDoes) {
    struct Case {
        std::string text;
        std::string fault;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru\n", "expected ident at line 2 column 0"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"[1]\n x", "trailing characters at line 2 column 2"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {" {\"a\": [1, 2] } \r\n\t", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// Plain runs of a string are scanned several bytes at a time: a byte that ends the run must be
// found wherever it stands in a word.
TEST(Parse, FindsTheByteThatEndsAPlainRunAtEveryOffset) {
    // Should a word be eight bytes, lengths 0 to 19 put the ending byte at each of its offsets,
    // with up to two full words before it.
    for (std::size_t k = 0; k < 20; ++k) {
        const std::string before(k, 'a');
        // Nine bytes make the run that resumes after the special byte longer than eight as well.
        const std::string after(9, 'b');
        // Gives the fault in place of the text when parsing fails, so good and bad inputs go
        // through the same comparison.
        auto text_of = [](const std::string& json) {
            auto parsed = parse(json);
            return parsed.syntax ? parsed.syntax->render() : parsed.root.text;
        };
        EXPECT_EQ(text_of('"' + before + '"'), before);
        EXPECT_EQ(text_of('"' + before + "\\n" + after + '"'), before + "\n" + after);
        EXPECT_EQ(text_of('"' + before + "\xc3\xa9" + after + '"'), before + "\xc3\xa9" + after);
        // The column is that of the control byte itself: the opening quote, k letters, then the
        // byte. For k = 3 that is column 5.
        EXPECT_EQ(text_of('"' + before + "\x01" + after + '"'),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                  "column " +
                      std::to_string(k + 2));
        // Bad UTF-8 is reported at the closing quote, not at the bad byte. For k = 0 the quote is
        // 1, the byte 2, the nine letters 3 to 11 and the closing quote 12.
        EXPECT_EQ(text_of('"' + before + "\xff" + after + '"'),
                  "invalid unicode code point at line 1 column " + std::to_string(k + 12));
        EXPECT_EQ(text_of('"' + before + "\x7f" + after + '"'), before + "\x7f" + after)
            << "DEL is a plain byte";
    }
}

TEST(Parse, ReadsArraysAndObjectsNestedUpTo127Levels) {
    EXPECT_EQ(fault_of(std::string(127, '[') + std::string(127, ']')), "ok");
    // The 128th bracket is the one refused, so the column equals the depth.
    EXPECT_EQ(fault_of(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 127; ++i)
        objects += R"({"a":)";
    objects += "1" + std::string(127, '}');
    EXPECT_EQ(fault_of(objects), "ok");
    // Each opening piece is five bytes long, so 127 of them take 635 and the brace of the 128th
    // level stands at column 636.
    EXPECT_EQ(fault_of(R"({"a":)" + objects + "}"),
              "recursion limit exceeded at line 1 column 636");
}

TEST(Parse, TellsUnsignedSignedAndFloatingPointNumbersApart) {
    struct Case {
        std::string text;
        Node::Kind kind;
        double value;
    };
    // Integers that fit 64 bits stay integers, and one step past either end turns them into Float.
    // As doubles, 18446744073709551615 and 18446744073709551616 round to the same number, so only
    // the kind tells those two rows apart. A zero before a huge exponent stays 0, and exponents
    // too far below zero also give 0 instead of a fault.
    const Case cases[] = {
        {"0", Node::Kind::Unsigned, 0},
        {"18446744073709551615", Node::Kind::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", Node::Kind::Float, 18446744073709551616.0},
        {"-0", Node::Kind::Signed, 0},
        {"-9223372036854775808", Node::Kind::Signed, -9223372036854775808.0},
        {"-9223372036854775809", Node::Kind::Float, -9223372036854775809.0},
        {"1.5", Node::Kind::Float, 1.5},
        {"1E2", Node::Kind::Float, 100},
        {"2e-3", Node::Kind::Float, 0.002},
        {"0e99999999999", Node::Kind::Float, 0},
        {"1e-99999999999", Node::Kind::Float, 0},
        {"1e-400", Node::Kind::Float, 0},
        {"123456789012345678901234567890", Node::Kind::Float, 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        // The streamed message is evaluated only on failure, so render is never called on an empty
        // syntax.
        ASSERT_FALSE(parsed.syntax) << c.text << ": " << parsed.syntax->render();
        const Node& n = parsed.root;
        EXPECT_EQ(n.kind, c.kind) << c.text;
        // Picks the field that belongs to the kind and widens it to double, so that one expected
        // column serves the three kinds.
        double value = n.kind == Node::Kind::Unsigned ? static_cast<double>(n.unsigned_value)
                       : n.kind == Node::Kind::Signed ? static_cast<double>(n.signed_value)
                                                      : n.float_value;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Compared as an integer, since a neighbour such as -9223372036854775807 would round to the
    // same double in the table.
    EXPECT_EQ(parse("-9223372036854775808").root.signed_value,
              std::numeric_limits<std::int64_t>::min());
    // Negative zero equals zero under ==, so the sign has to be looked at separately.
    EXPECT_TRUE(std::signbit(parse("-0.0").root.float_value));
}

TEST(Parse, KeepsMembersInTextOrderWithRepeatedKeys) {
    auto parsed = parse(R"({"b":1,"a":"x\n\u00e9\uD83D\uDE00","b":[true,null]})");
    ASSERT_FALSE(parsed.syntax);
    const auto& members = parsed.root.members;
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[1].value.text, "x\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(members[2].value.items.size(), 2u);
}

TEST(Parse, RecordsWhereEachValueStandsAndWhereTheTreeWasCutShort) {
    // Positions count the bytes consumed so far. The bracket is the seventh byte, so its value
    // starts at 6 and ends at 9, once the closing bracket has been taken.
    auto parsed = parse(R"({"a" :[1]})");
    ASSERT_FALSE(parsed.syntax);
    const auto& member = parsed.root.members[0];
    EXPECT_EQ(member.key_end.column, 5u);      // after the key and the blank
    EXPECT_EQ(member.value.start.column, 6u);  // before the bracket
    EXPECT_EQ(member.value.end.column, 9u);    // after it closes
    EXPECT_EQ(parsed.root.end.column, 10u);

    // The text ends inside a literal, within an array, within an object. What was read before
    // stays in the tree, and both open containers are marked incomplete.
    auto cut = parse(R"({"a":1,"b":[2,tru)");
    ASSERT_TRUE(cut.syntax);
    EXPECT_FALSE(cut.root.complete);
    ASSERT_EQ(cut.root.members.size(), 2u);
    // The member a was finished before the cut, so it still counts as intact although the root
    // does not.
    EXPECT_TRUE(core::json::intact(cut.root.members[0].value));
    const Node& b = cut.root.members[1].value;
    EXPECT_FALSE(b.complete);
    ASSERT_EQ(b.items.size(), 2u);
    // The unfinished literal keeps its place in the array as a Broken node, which is why b has two
    // items and not one.
    EXPECT_EQ(b.items[1].kind, Node::Kind::Broken);
}

}  // namespace
