/*
 * Compares two ways of reading a record from JSON: a cursor that fills it straight from the text,
 * and a walk over the parsed tree. A table pairs each text with whether the cursor should manage
 * alone. For each text the test runs the cursor, then read_text, then the tree, and wants the last
 * two to agree on the value or on the rendered error. The cursor's record is compared too where it
 * is expected to succeed.
 */
#include "core/json/cursor.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/any.hpp"
#include "core/json/read.hpp"

namespace json = core::json;

namespace {

enum class Color { Red, Green };

// The 32 bits of nanos hold up to 4294967295, more than one second's worth, so a value read from
// text may still need carrying into secs.
struct Span {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Sample {
    std::string text;
    std::optional<std::uint64_t> count;
    std::uint16_t small = 0;
    std::int64_t delta = 0;
    std::optional<double> ratio;
    bool flag = false;
    std::optional<Color> color;
    std::vector<std::string> tags;
    std::map<std::string, std::uint64_t> sizes;
    std::optional<nlohmann::json> extra;
    std::optional<Span> wait;
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Serves as the check of span_form: moves whole seconds out of nanos and returns nullptr, or
// returns a message and leaves the span as it was. Seconds 1 with nanos 1500000000 become 2 and
// 500000000.
const char* carry(Span& span) {
    if (span.nanos < 1'000'000'000) return nullptr;
    // Subtracting from the maximum keeps the test itself from wrapping. With secs at
    // 18446744073709551615 and nanos at 1000000000 the carry is 1, so the sum would not fit.
    if (span.secs > UINT64_MAX - span.nanos / 1'000'000'000)
        return "overflow deserializing Duration";
    // This has to come before nanos is reduced, or the quotient would be 0.
    span.secs += span.nanos / 1'000'000'000;
    span.nanos %= 1'000'000'000;
    return nullptr;
}

constexpr auto span_form =
    json::record<Span>("struct Duration", json::required("secs", &Span::secs, json::u64),
                       json::required("nanos", &Span::nanos, json::u32))
        .refusing_unknown()
        .checked(carry);

// Only text is required. Null suits the optional members but not small, which is defaulted.
// Unknown keys such as zz pass here, while span_form refuses them.
constexpr auto sample_form = json::record<Sample>(
    "struct Sample", json::required("text", &Sample::text, json::text),
    json::optional("count", &Sample::count, json::u64),
    json::defaulted("small", &Sample::small, json::u16),
    json::defaulted("delta", &Sample::delta, json::i64),
    json::optional("ratio", &Sample::ratio, json::f64),
    json::defaulted("flag", &Sample::flag, json::flag),
    json::optional("color", &Sample::color, json::names<Color>("enum Color", "red", "green")),
    json::defaulted("tags", &Sample::tags, json::list(json::text)),
    json::defaulted("sizes", &Sample::sizes, json::map_of(json::u64)),
    json::optional("extra", &Sample::extra, json::any),
    json::optional("wait", &Sample::wait, span_form));

// What reading through the parsed tree alone gives.
json::Read<Sample> through_tree(std::string_view text) {
    json::Parsed parsed = json::parse(text);
    auto reader = json::Reader::stream(parsed.syntax ? &*parsed.syntax : nullptr);
    // The record is read even from a broken text, and an error from that read is returned ahead of
    // the syntax fault, which in turn goes ahead of trailing characters.
    auto value = sample_form.read(parsed.root, reader);
    if (!value) return value;
    if (parsed.syntax) return std::unexpected(*parsed.syntax);
    if (parsed.trailing) return std::unexpected(*parsed.trailing);
    return value;
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Cursor, ReadsWellFormedTextsStraightAndLeavesTheRestToTheTree) {
    struct Case {
        std::string text;
        bool straight;  // the cursor reads it without the tree
    };
    // False means only that the cursor gives up; whether the text can be read at all is settled by
    // the tree. nested(126) inside the object makes 127 levels, nested(127) makes 128.
    const Case cases[] = {
        {R"( {"text": "a\nb\u0041\u00e9", "count": 7, "small": 65535, "delta": -5,
             "ratio": 2.5e-3, "flag": true, "color": "green", "tags": ["x", "y"],
             "sizes": {"k": 1}, "extra": {"b": [1, 2.5, "x", null]}} )",
         true},
        {R"({"text":"a","zz":[1,{"q":[true,false,null,-1.5e3,"\u00e9\ud83d\ude00"]}],"small":1})",
         true},
        {"{\"te\\u0078t\":\"a\",\"\xc3\xa9\":1,\"ratio\":12345678901234567890123}", true},
        {R"({"text":"a","small":-0,"delta":-9223372036854775808,"ratio":1e-400})", true},
        {R"({"text":"a","count":null,"color":null,"extra":null,"wait":null})", true},
        {R"({"text":"a","sizes":{"k":1,"k":2},"extra":{"b":1,"b":[]}})", true},
        {R"({"text":"a","wait":{"secs":1,"nanos":1500000000}})", true},
        {R"({"text":"a","zz":)" + nested(126) + "}", true},
        {R"({"text":"a","zz":)" + nested(127) + "}", false},
        {R"({"text":"a","small":65536})", false},
        {R"({"text":"a","count":1.0})", false},
        {R"({"text":"a","delta":9223372036854775808})", false},
        {R"({"text":"a","ratio":1e400})", false},
        {R"({"text":"a","small":null})", false},
        {R"({"text":"a","text":"b"})", false},
        {R"({"count":1})", false},
        {R"({"text":"a","zz":[1,]})", false},
        {"{\"text\":\"a\",\"zz\":\"\xff\"}", false},
        {"{\"text\":\"a\",\"z\x01\":1}", false},
        {R"({"text":"a"} x)", false},
        {R"({"text":"a",})", false},
        {R"({,"text":"a"})", false},
        {R"({"text":"a")", false},
        {std::string("{\"text\":\"a\"}\0", 13), false},
        {R"(["a", 1])", false},
        {R"({"text":"a","color":{"green":null}})", false},
        {R"({"text":"a","color":"blue"})", false},
        {R"({"text":"a","flag":tru})", false},
        {R"({"text":"a","wait":{"secs":1,"nanos":0,"x":1}})", false},
        {R"({"text":"a","wait":{"secs":18446744073709551615,"nanos":1000000000}})", false},
        {"", false},
        {"nul", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json::Cursor cursor(c.text);
        Sample straight;
        // finish runs only once scan has succeeded, so a good record followed by x still counts as
        // a failure.
        EXPECT_EQ(sample_form.scan(cursor, straight) && cursor.finish(), c.straight);
        auto read = json::read_text(sample_form, c.text);
        auto tree = through_tree(c.text);
        // Must stop the test on a mismatch, because the lines below use the value or error of both
        // results.
        ASSERT_EQ(read.has_value(), tree.has_value());
        if (read) {
            EXPECT_EQ(*read, *tree);
            if (c.straight) {
                EXPECT_EQ(straight, *read);
            }
        } else {
            EXPECT_EQ(read.error().render(), tree.error().render());
        }
    }
}

}  // namespace
