/*
 * Pins the JSON form of view spans from both sides: what encode writes, what decode accepts beyond
 * that, and the exact message it gives when it refuses. The first two tests feed spans through
 * encode and back through decode, so the writer and the reader must change together. The later
 * tests exercise decode alone, first with looser input that still yields spans, then with input
 * that must fail. Each test runs a table of cases and shares no state with the others.
 */
#include "stores/local/event/view.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using core::Color;
using core::Span;
using core::Style;
namespace view = local::event::view;

// The number is a count of nanoseconds from the clock's epoch, the same number that stands in the
// JSON, so a negative one lies before the epoch: -1'000'000'000 is one second earlier.
core::Time at(std::int64_t nanos) {
    return core::Time(std::chrono::nanoseconds(nanos));
}

// Successful decoding becomes the word "ok", so a case that should fail but decodes shows up as a
// plain text mismatch.
std::string fault_of(std::string_view text) {
    auto spans = view::decode(text);
    return spans ? "ok" : spans.error().message();
}

TEST(ViewJson, WritesSpansCompactWithTheStyleLast) {
    Style bold_red;
    bold_red.color = Color::Red;
    bold_red.bold = true;
    // Aggregate initialisation goes by position: the two colours first, then the six flags, so a
    // change to the field order of Style affects this line.
    Style everything{Color::Gray, Color::White, true, true, true, true, true, true};
    // An unset colour, a false flag and an open end time are left out of the text, yet the style
    // object itself is written even when it is empty.
    const std::pair<core::Spans, std::string> cases[] = {
        {{}, "[]"},
        {{Span::text("a")}, R"([{"type":"text","text":"a","style":{}}])"},
        {{Span::text("a", bold_red)},
         R"([{"type":"text","text":"a","style":{"color":"red","bold":true}}])"},
        {{Span::Spinner{everything}},
         R"([{"type":"spinner","style":{"color":"gray","background":"white","bold":true,"dim":true,"italic":true,"underline":true,"strikethrough":true,"reverse":true}}])"},
        {{Span::Link{{}, "docs", "https://x.test/"}},
         R"([{"type":"link","text":"docs","url":"https://x.test/","style":{}}])"},
        {{Span::Elapsed{{}, at(5), std::nullopt}}, R"([{"type":"elapsed","since":5,"style":{}}])"},
        {{Span::Elapsed{{}, at(-1'000'000'000), at(7)}},
         R"([{"type":"elapsed","since":-1000000000,"until":7,"style":{}}])"},
        {{Span::Code{{}, "rust", "fn main() {}"}, Span::text("b")},
         R"([{"type":"code","language":"rust","text":"fn main() {}","style":{}},{"type":"text","text":"b","style":{}}])"},
    };
    // Each row is used both ways: encode must match the text byte for byte, and decoding that text
    // must give equal spans.
    for (const auto& [spans, text] : cases) {
        EXPECT_EQ(view::encode(spans), text);
        auto back = view::decode(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, spans) << text;
    }
}

TEST(ViewJson, EveryColourSurvivesARoundTrip) {
    core::Spans spans;
    // Foreground and background run in opposite directions, so each colour is tried in both places
    // and a mix-up of the two would show: 2 is paired with 5. This needs Gray to be 7, otherwise 7
    // - c leaves the range or misses a colour.
    for (int c = 0; c <= static_cast<int>(Color::Gray); ++c) {
        Style style;
        style.color = static_cast<Color>(c);
        style.background = static_cast<Color>(7 - c);
        spans.push_back(Span::text("x", style));
    }
    EXPECT_EQ(view::decode(view::encode(spans)).value(), spans);
}

TEST(ViewJson, ReadsWhatTheWriterLeavesOutAndSkipsWhatItDoesNotKnow) {
    Style bold;
    bold.bold = true;
    // Keys may come in any order, and a null colour or end time counts as absent. An unknown style
    // key is skipped, while an unknown span type turns into an empty text span whose own text and
    // bad colour are ignored. A span may also be an array, with the type first, and a colour may
    // be a map from its name to null.
    const std::pair<std::string, core::Spans> cases[] = {
        {R"( [ ] )", {}},
        {R"([{"type":"spinner"}])", {Span::Spinner{}}},
        {R"([{"style":{"bold":true},"text":"a","type":"text"}])", {Span::text("a", bold)}},
        {R"([{"type":"text","text":"a","style":{"bold":false,"blink":true,"color":null}}])",
         {Span::text("a")}},
        {R"([{"type":"blink","text":"shown?","style":{"color":"purple"}}])", {Span::text("")}},
        {R"([{"type":"elapsed","since":1,"until":null}])",
         {Span::Elapsed{{}, at(1), std::nullopt}}},
        {R"([["text","hi",{}]])", {Span::text("hi")}},
        {R"([{"type":"text","text":"a","style":{"color":{"red":null}}}])",
         {Span::text("a",
                     Style{Color::Red, std::nullopt, false, false, false, false, false, false})}},
    };
    for (const auto& [text, spans] : cases) {
        auto read = view::decode(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message();
        EXPECT_EQ(*read, spans) << text;
    }
}

TEST(ViewJson, FailsAsAWholeWithTheReadersMessage) {
    // The message lists the accepted names in this order, so adding or reordering colours changes
    // the expected text of two cases.
    const std::string colours =
        "one of `red`, `green`, `yellow`, `blue`, `magenta`, `cyan`, `white`, `gray`";
    // Columns count from 1. A bad or repeated type is reported where it is read, so the second
    // "type" key ends at column 22. A wrong field value is reported at the closing brace of its
    // span instead: the 5 given as text stands at column 24, but the message says 25. The integer
    // 9223372036854775808 is one above the i64 maximum, which makes it an invalid value and not an
    // invalid type. In the "pink" case the first span is good, and decoding still fails as a
    // whole.
    const std::pair<std::string, std::string> cases[] = {
        {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([1])",
         "invalid type: integer `1`, expected internally tagged enum StoredSpan at line 1 column "
         "2"},
        {R"([{"text":"a"}])", "missing field `type` at line 1 column 13"},
        {R"([{"type":"text"}])", "missing field `text` at line 1 column 16"},
        {R"([{"type":"link","text":"a"}])", "missing field `url` at line 1 column 27"},
        {R"([{"type":"elapsed"}])", "missing field `since` at line 1 column 19"},
        {R"([{"type":"code","text":"a"}])", "missing field `language` at line 1 column 27"},
        {R"([{"type":1}])",
         "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
        {R"([{"type":"text","type":"text","text":"a"}])",
         "duplicate field `type` at line 1 column 22"},
        {R"([{"type":"text","text":"a","style":{"bold":true,"bold":true}}])",
         "duplicate field `bold` at line 1 column 61"},
        {R"([{"type":"text","text":"a","style":{"color":"purple"}}])",
         "unknown variant `purple`, expected " + colours + " at line 1 column 54"},
        {R"([{"type":"text","text":"a","style":{"color":1}}])",
         "invalid type: integer `1`, expected string or map at line 1 column 47"},
        {R"([{"type":"text","text":"a","style":"x"}])",
         R"(invalid type: string "x", expected struct StoredStyle at line 1 column 39)"},
        {R"([{"type":"text","text":"a","style":{"bold":1}}])",
         "invalid type: integer `1`, expected a boolean at line 1 column 46"},
        {R"([{"type":"text","text":5}])",
         "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"([{"type":"elapsed","since":"1"}])",
         R"(invalid type: string "1", expected i64 at line 1 column 31)"},
        {R"([{"type":"elapsed","since":1.5}])",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 31"},
        {R"([{"type":"elapsed","since":9223372036854775808}])",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47"},
        {R"([{"type":"text","text":"a"},{"type":"text","text":"b","style":{"color":"pink"}}])",
         "unknown variant `pink`, expected " + colours + " at line 1 column 79"},
        {R"([{"type":"spinner"}] x)", "trailing characters at line 1 column 22"},
    };
    for (const auto& [text, fault] : cases)
        EXPECT_EQ(fault_of(text), fault) << text;
}

}  // namespace
