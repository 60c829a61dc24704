/*
 * Checks the JSON forms built from records, tagged families, enums, lists and maps by reading text
 * or parsed values with them and by writing values back. The constexpr forms build on one another:
 * `inner_form` sits in `shape_form`, which sits in `holder_form` and `event_form`, so a change to
 * an inner form shifts the expected results of several tests. Faults are mostly compared as
 * rendered text, column included. That column depends on the route: a record read straight from
 * the text faults where the reader stands, while fields of a tagged record fault at the end of the
 * outermost tagged record.
 */
#include "core/json/read.hpp"

#include <map>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/box.hpp"
#include "core/json/any.hpp"

namespace json = core::json;

namespace {

// The names in `color_form` are matched to these enumerators by position, so both lists must keep
// the same order: "blue" is third and reads as `Blue`.
enum class Color { Red, Green, Blue };

// Has one member of each kind that `inner_form` knows: required, optional and defaulted. The
// form's order, not this one, decides the order of written members and of the array form.
struct Inner {
    std::string name;
    std::optional<std::uint64_t> limit;
    bool on = false;
};

// `secs` and `nanos` together give one length of time. After a successful read `nanos` is below
// 1,000,000,000, because `carry` moves whole seconds over.
struct Span {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
};

struct Circle {
    std::uint64_t radius = 0;
};
struct Named {
    std::string name;
    Inner inner;
};
struct Empty {};
using Shape = std::variant<Circle, Named, Empty>;

struct Holder {
    Shape shape;
};
// An absent `status` keeps the 0 set here. An absent `color` or `cost` stays empty, and an empty
// one is not written.
struct Paint {
    std::optional<Color> color;
    std::uint16_t status = 0;
    std::optional<double> cost;
};
// Gathers the members that hold other values: free JSON, a map, a list of records and an optional
// record with its own check.
struct Anything {
    nlohmann::json value;
    std::map<std::string, std::string> labels;
    std::vector<Inner> inners;
    std::optional<Span> wait;
};
using Event = std::variant<Holder, Paint, Anything>;

// `limit` may be absent or null, but `on` may only be absent: null for it is a fault. With
// `omit_default`, an `on` equal to false is left out when writing.
constexpr auto inner_form =
    json::record<Inner>("struct Inner", json::required("name", &Inner::name, json::text),
                        json::optional("limit", &Inner::limit, json::u64),
                        json::defaulted("on", &Inner::on, json::flag, json::omit_default));

// Brings a span into normal form after its fields are read. Returns nullptr to accept the value,
// or the message of the fault that refuses it.
const char* carry(Span& span) {
    if (span.nanos < 1'000'000'000) return nullptr;
    // Compares by subtraction because adding first could wrap. With `secs` at UINT64_MAX and
    // `nanos` at 1,000,000,000 the carry is 1, the limit is UINT64_MAX - 1, and the span is
    // refused. A 32-bit `nanos` carries at most 4, so the subtraction cannot wrap.
    if (span.secs > UINT64_MAX - span.nanos / 1'000'000'000)
        return "overflow deserializing Duration";
    // The seconds must be added before `nanos` is reduced, since the remainder no longer holds the
    // quotient.
    span.secs += span.nanos / 1'000'000'000;
    span.nanos %= 1'000'000'000;
    return nullptr;
}

// Differs from `inner_form` in three ways: an unknown key is a fault instead of being skipped, a
// wrong array length is reported without "with 2 elements", and `carry` runs once both fields are
// in, so their order in the text does not matter.
constexpr auto span_form =
    json::record<Span>("struct Duration", json::required("secs", &Span::secs, json::u64),
                       json::required("nanos", &Span::nanos, json::u32))
        .refusing_unknown()
        .with_length_text("struct Duration")
        .checked(carry);

// The order of the alternatives is that of the types in `Shape` and gives the index a nested tag
// may use: 1 means "named". The index range in the second text is plain text, so adding an
// alternative means changing it by hand.
constexpr auto shape_form = json::family<Shape>(
    "internally tagged enum Shape", "variant index 0 <= i < 3",
    json::alternative("circle",
                      json::record<Circle>("struct variant Shape::Circle",
                                           json::required("radius", &Circle::radius, json::u64))),
    json::alternative("named",
                      json::record<Named>("struct variant Shape::Named",
                                          json::required("name", &Named::name, json::text),
                                          json::required("inner", &Named::inner, inner_form))),
    json::alternative("empty", json::record<Empty>("struct variant Shape::Empty")));

// An unknown name is reported with this list, in this order.
constexpr auto color_form = json::names<Color>("enum Color", "red", "green", "blue");

// Holds a tagged record inside an untagged one, which makes the shape the outermost tagged record.
// `event_form` reads the same `Holder` with the shape nested in another tagged record, and the two
// give different faults.
constexpr auto holder_form =
    json::record<Holder>("struct Holder", json::required("shape", &Holder::shape, shape_form));

// Reads its members after the tag is known, so most faults inside them are placed at the end of
// the whole event. `status` has no `omit_default`, so a 0 is written, while empty `labels` and
// `inners` are left out.
constexpr auto event_form = json::family<Event>(
    "internally tagged enum Event", "variant index 0 <= i < 3",
    json::alternative("holder",
                      json::record<Holder>("struct variant Event::Holder",
                                           json::required("shape", &Holder::shape, shape_form))),
    json::alternative("paint",
                      json::record<Paint>("struct variant Event::Paint",
                                          json::optional("color", &Paint::color, color_form),
                                          json::defaulted("status", &Paint::status, json::u16),
                                          json::optional("cost", &Paint::cost, json::f64))),
    json::alternative("anything", json::record<Anything>(
                                      "struct variant Event::Anything",
                                      json::required("value", &Anything::value, json::any),
                                      json::defaulted("labels", &Anything::labels,
                                                      json::map_of(json::text), json::omit_default),
                                      json::defaulted("inners", &Anything::inners,
                                                      json::list(inner_form), json::omit_default),
                                      json::optional("wait", &Anything::wait, span_form))));

// Reduces a read to one comparable string: "ok" on success, otherwise the fault with its position.
// The value read is dropped, so tests that need it call `read_text` themselves.
template <class K>
std::string fault_of(const K& kind, std::string_view text) {
    auto value = json::read_text(kind, text);
    return value ? "ok" : value.error().render();
}

// "{message} at line 1 column {n}" with n the length of the one-line text.
std::string at_end(std::string_view message, std::string_view text) {
    return std::string(message) + " at line 1 column " + std::to_string(text.size());
}

// One input and the exact result `fault_of` must give for it, "ok" included.
struct Case {
    std::string text;
    std::string fault;
};

TEST(ReadText, PlacesFaultsOfARecordWhereTheyOccur) {
    // A column counts the characters consumed so far. A repeated key faults at its closing quote:
    // `{"name":"a",` is 12 characters and `"name"` 6 more, giving 18. A misplaced scalar faults at
    // its last character, but a misplaced array or object faults before its bracket is taken, so
    // `{"name":[1]}` gives 8. Unknown keys are skipped even when repeated.
    const Case cases[] = {
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({ "limit": 1 } )", "missing field `name` at line 1 column 14"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":"a","limit":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"name":"a","limit":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"name":"a","limit":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
        {R"({"name":"a","on":null})", "invalid type: null, expected a boolean at line 1 column 21"},
        {R"({"name":"a","limit":null,"x":[1,{"y":2}],"x":3})", "ok"},
        {R"(5)", "invalid type: integer `5`, expected struct Inner at line 1 column 1"},
        {R"("x\"\n\u0001")",
         R"(invalid type: string "x\"\n\u{1}", expected struct Inner at line 1 column 13)"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        // Faults are met in the order of the text, syntax faults included.
        {R"({"name":5,"x":tru)", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"x":tru,"name":5})", "expected ident at line 1 column 9"},
        {R"({"name":"a","name":tru)", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
        // The array form: fields in order, absent optional ones at the end.
        {R"(["a"])", "ok"},
        {R"(["a",5,true])", "ok"},
        {R"([])", "invalid length 0, expected struct Inner with 3 elements at line 1 column 2"},
        {R"(["a",null,false,1])", "trailing characters at line 1 column 17"},
        {R"(["a",null,false)", "EOF while parsing a list at line 1 column 15"},
    };
    // The input is added to the message because all rows fail at the same source line.
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(inner_form, c.text), c.fault) << c.text;

    // The table shows only that the array form is accepted; this shows that the items land in the
    // members in the order of `inner_form`.
    auto inner = json::read_text(inner_form, R"(["a",5,true])").value();
    EXPECT_EQ(inner.name, "a");
    EXPECT_EQ(inner.limit, 5u);
    EXPECT_TRUE(inner.on);
}

TEST(ReadText, CanNameAMisplacedStringByItsKindAlone) {
    // Reads as `fault_of` does, but with `Strings::Hidden`, under which a fault tells the kind of
    // a misplaced string and not its content.
    auto hidden = [](std::string_view text) {
        auto value = json::read_text(inner_form, text, json::Reader::Strings::Hidden);
        return value ? "ok" : value.error().render();
    };
    // The column still counts the hidden text: nine characters and two quotes make 11.
    EXPECT_EQ(hidden(R"("sk-secret")"),
              "invalid type: string, expected struct Inner at line 1 column 11");
    EXPECT_EQ(hidden(R"({"name":"a","limit":"sk-secret"})"),
              "invalid type: string, expected u64 at line 1 column 31");
    // Numbers are not hidden: the 5 is shown as in an ordinary read.
    EXPECT_EQ(hidden(R"({"name":5})"),
              "invalid type: integer `5`, expected a string at line 1 column 9");
    // Such a fault also carries the member's path, so that the caller can name it.
    auto fault =
        json::read_text(inner_form, R"({"name":"a","limit":"sk"})", json::Reader::Strings::Hidden);
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.error().path, std::vector<json::PathSegment>{std::string("limit")});
    // An ordinary read of the same text leaves the path empty, so code that needs the path of a
    // text fault must ask for hidden strings.
    EXPECT_TRUE(json::read_text(inner_form, R"({"name":"a","limit":"sk"})").error().path.empty());
}

TEST(ReadText, ADurationRefusesUnknownKeysAndCarriesNanoseconds) {
    // Shows where the parts of `span_form` fault: an unknown key at its closing quote, a number
    // too large for its kind at its last digit, and a missing field or a refused carry at the
    // closing brace.
    const Case cases[] = {
        {R"({"secs":1,"x":2})",
         "unknown field `x`, expected `secs` or `nanos` at line 1 column 13"},
        {R"({"secs":1})", "missing field `nanos` at line 1 column 10"},
        {R"({"nanos":1})", "missing field `secs` at line 1 column 11"},
        {R"({"secs":1,"nanos":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {R"({"secs":18446744073709551615,"nanos":1000000000})",
         "overflow deserializing Duration at line 1 column 48"},
        {R"([1])", "invalid length 1, expected struct Duration at line 1 column 3"},
        {R"([1,2])", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(span_form, c.text), c.fault) << c.text;
    // Gives `nanos` first to show that the carry waits for both fields: 1,500,000,000 moves one
    // second over, so 1 becomes 2 and 500,000,000 remain.
    auto span = json::read_text(span_form, R"({"nanos":1500000000,"secs":1})").value();
    EXPECT_EQ(span.secs, 2u);
    EXPECT_EQ(span.nanos, 500'000'000u);
}

TEST(ReadText, KeysAndVariantNamesInFaultsShowTheirControlsEscaped) {
    const Case cases[] = {
        {R"({"secs":1,"\u001b[2J":2})",
         "unknown field `\\u{1b}[2J`, expected `secs` or `nanos` at line 1 column 21"},
        {R"({"type":"sq\u0007"})",
         "unknown variant `sq\\u{7}`, expected one of `circle`, `named`, `empty` at line 1 "
         "column 18"},
    };
    // Picks the form by how the text begins, so a new row for `shape_form` must start with its
    // `type` member or it is read as a span.
    for (const auto& c : cases)
        EXPECT_EQ(c.text.starts_with(R"({"type")") ? fault_of(shape_form, c.text)
                                                   : fault_of(span_form, c.text),
                  c.fault)
            << c.text;
}

TEST(ReadText, ReadsTheTagOfATaggedRecordAnywhereAndItsFieldsAfterwards) {
    // The wrong `radius` stands before the tag that says it must be a number. It can be judged
    // only once the tag is known, so the fault is placed at the closing brace and not at "x".
    const std::string type_mismatch = R"({"radius":"x","type":"circle"})";
    const std::string nested = R"({"type":"named","name":"n","inner":{"name":"i","limit":-3}})";
    // Faults of the tag itself are placed where they occur, so `bad` is reported before the broken
    // `tru` behind it. Field faults wait for the end of the record, which lets a later syntax
    // fault win over them. In the array form the tag comes first and is not counted:
    // `["circle",1,2]` has length 2 where 1 is expected.
    const Case cases[] = {
        {R"({"radius":2,"type":"circle"})", "ok"},
        {R"({"type":"circle"})", "missing field `radius` at line 1 column 17"},
        {R"({"type":"square"})",
         "unknown variant `square`, expected one of `circle`, `named`, `empty` at line 1 column "
         "16"},
        {R"({"type":"Circle","radius":1})",
         "unknown variant `Circle`, expected one of `circle`, `named`, `empty` at line 1 column "
         "16"},
        {R"({"type":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type":"circle","type":"circle","radius":1})",
         "duplicate field `type` at line 1 column 23"},
        {R"({"radius":1,"radius":2,"type":"circle"})",
         at_end("duplicate field `radius`", R"({"radius":1,"radius":2,"type":"circle"})")},
        {type_mismatch, at_end(R"(invalid type: string "x", expected u64)", type_mismatch)},
        {nested, at_end("invalid value: integer `-3`, expected u64", nested)},
        {R"({"type":"named","name":"n","inner":{"name":"i"},"radius":"skipped"})", "ok"},
        {R"({})", "missing field `type` at line 1 column 2"},
        {R"({"radius":1,"type":"circle","x":tru})", "expected ident at line 1 column 36"},
        {R"({"type":"bad","x":tru})",
         "unknown variant `bad`, expected one of `circle`, `named`, `empty` at line 1 column 13"},
        {R"({"type":"empty","anything":[1,2],"anything":3})", "ok"},
        {R"("circle")",
         R"(invalid type: string "circle", expected internally tagged enum Shape at line 1 column 8)"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"(["circle",3])", "ok"},
        {R"(["circle"])",
         "invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 column "
         "10"},
        {R"(["circle",1,2])",
         "invalid length 2, expected 1 element in sequence at line 1 column 14"},
        {R"(["empty",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 11"},
        {R"([7])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(shape_form, c.text), c.fault) << c.text;
    // Puts the tag last and gives `inner` in its array form, so both the late tag and the nested
    // array must still reach the right members.
    auto named = json::read_text(shape_form, R"({"name":"n","inner":["i",7],"type":"named"})");
    ASSERT_TRUE(named);
    EXPECT_EQ(std::get<Named>(*named).inner.limit, 7u);
}

TEST(ReadText, ANestedTaggedRecordMayGiveItsTagAsAnIndex) {
    // The shape sits inside an event, which is itself a tagged record, and there the number 1
    // picks the second alternative, `Named`.
    auto holder = json::read_text(
        event_form, R"({"type":"holder","shape":{"type":1,"name":"n","inner":{"name":"i"}}})");
    // ASSERT leaves the test on failure, so the result is not dereferenced below when it holds a
    // fault.
    ASSERT_TRUE(holder) << holder.error().render();
    EXPECT_EQ(std::get<Named>(std::get<Holder>(*holder).shape).name, "n");

    // A 3 counts as an index but lies outside the range, so its value is at fault. A -1 cannot be
    // an index at all, so its type is at fault. Both are placed at the end of the event.
    const std::string too_large = R"({"type":"holder","shape":{"type":3}})";
    const std::string negative = R"({"type":"holder","shape":{"type":-1}})";
    const std::string unknown = R"({"type":"holder","shape":{"type":"x"}})";
    EXPECT_EQ(fault_of(event_form, too_large),
              at_end("invalid value: integer `3`, expected variant index 0 <= i < 3", too_large));
    EXPECT_EQ(fault_of(event_form, negative),
              at_end("invalid type: integer `-1`, expected variant identifier", negative));
    EXPECT_EQ(fault_of(event_form, unknown),
              at_end("unknown variant `x`, expected one of `circle`, `named`, `empty`", unknown));
    EXPECT_EQ(fault_of(event_form, R"({"type":0,"shape":{"type":"empty"}})"),
              "invalid type: integer `0`, expected variant identifier at line 1 column 9");

    // A tagged record in a record read straight from the text is the outermost one: its tag
    // must be a string, and faults in its fields go to its own end.
    EXPECT_EQ(fault_of(holder_form, R"({"shape":{"type":1}})"),
              "invalid type: integer `1`, expected variant identifier at line 1 column 18");
    EXPECT_EQ(fault_of(holder_form, R"({"shape":{"type":"circle"},"x":1})"),
              "missing field `radius` at line 1 column 26");
}

TEST(ReadText, ReadsEnumsAsNamesOrSingleKeyObjects) {
    // An untagged record around `color_form`, so that the enum is read straight from the text. The
    // later cases read the same form inside a tagged event.
    struct Paints {
        std::optional<Color> color;
    };
    constexpr auto paints_form =
        json::record<Paints>("struct Paints", json::optional("color", &Paints::color, color_form));
    EXPECT_EQ(
        fault_of(paints_form, R"({"color":"purple"})"),
        "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 17");
    // Read straight from the text, a misplaced number names the enum and its own column; inside an
    // event the same number gives "expected string or map" at the end.
    EXPECT_EQ(fault_of(paints_form, R"({"color":5})"),
              "invalid type: integer `5`, expected enum Color at line 1 column 10");
    EXPECT_EQ(json::read_text(paints_form, R"({"color":{"blue":null}})")->color, Color::Blue);

    // Wraps a JSON fragment, not a bare name, as the color of an event, so a string must bring its
    // own quotes.
    auto paint = [](std::string_view color) {
        return std::string(R"({"type":"paint","color":)") + std::string(color) + "}";
    };
    // The object form needs exactly one key, so two keys and none give the same fault. The value
    // under the key must be null or an empty object; `{"red":1}` is refused. A null in place of
    // the whole color leaves the optional empty.
    const Case cases[] = {
        {paint("5"), at_end("invalid type: integer `5`, expected string or map", paint("5"))},
        {paint(R"({"red":null,"green":null})"),
         at_end("invalid value: map, expected map with a single key",
                paint(R"({"red":null,"green":null})"))},
        {paint("{}"), at_end("invalid value: map, expected map with a single key", paint("{}"))},
        {paint(R"({"red":1})"),
         at_end("invalid type: integer `1`, expected unit", paint(R"({"red":1})"))},
        {paint(R"({"pink":null})"),
         at_end("unknown variant `pink`, expected one of `red`, `green`, `blue`",
                paint(R"({"pink":null})"))},
        {paint(R"({"red":{}})"), "ok"},
        {paint(R"("green")"), "ok"},
        {paint("null"), "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(event_form, c.text), c.fault) << c.text;
}

TEST(ReadText, ChecksTheBoundsOfEachNumberKind) {
    const std::string status = R"({"type":"paint","status":70000})";
    EXPECT_EQ(fault_of(event_form, status),
              at_end("invalid value: integer `70000`, expected u16", status));
    // An integer is accepted where a floating point number is expected, so 2 reads as 2.0. 65535
    // is the largest `status` that fits.
    auto cost = json::read_text(event_form, R"({"type":"paint","cost":2,"status":65535})");
    ASSERT_TRUE(cost);
    EXPECT_EQ(std::get<Paint>(*cost).cost, 2.0);
    EXPECT_EQ(std::get<Paint>(*cost).status, 65535);
    const std::string text_cost = R"({"type":"paint","cost":"2"})";
    EXPECT_EQ(fault_of(event_form, text_cost),
              at_end(R"(invalid type: string "2", expected f64)", text_cost));
}

TEST(ReadText, NamesFloatingPointValuesInTheirShortestForm) {
    // Pairs a literal with the form a fault shows it in. Large values change to an exponent
    // between 1e15, shown with all its digits, and 1e16. Small ones change between 0.00001 and
    // 1e-7.
    const std::pair<std::string, std::string> cases[] = {
        {"2.0", "2.0"},         {"0.1", "0.1"},         {"1e20", "1e20"},
        {"1e-7", "1e-7"},       {"1.5e300", "1.5e300"}, {"-0.0", "-0.0"},
        {"123.456", "123.456"}, {"1e16", "1e16"},       {"1e15", "1000000000000000.0"},
        {"0.00001", "0.00001"}, {"5e-324", "5e-324"},
    };
    // Reading a number as `json::text` always fails here, which makes the fault a way to see how
    // the number is printed.
    for (const auto& [literal, shown] : cases)
        EXPECT_EQ(fault_of(json::text, literal), "invalid type: floating point `" + shown +
                                                     "`, expected a string at line 1 column " +
                                                     std::to_string(literal.size()));
}

TEST(ReadText, KeepsAnyValueAndTheLastOfRepeatedMapKeys) {
    // In free values and maps a repeated key replaces the earlier one, whereas a repeated field of
    // a record is a fault.
    auto anything = json::read_text(
        event_form,
        R"({"type":"anything","value":{"b":[1,-2,1.5],"a":null,"a":true},"labels":{"k":"1","k":"2"},"wait":null})");
    ASSERT_TRUE(anything) << anything.error().render();
    const auto& a = std::get<Anything>(*anything);
    EXPECT_EQ(a.value, nlohmann::json::parse(R"({"a":true,"b":[1,-2,1.5]})"));
    EXPECT_EQ(a.labels.at("k"), "2");
    EXPECT_FALSE(a.wait);
    const std::string without = R"({"type":"anything"})";
    EXPECT_EQ(fault_of(event_form, without), at_end("missing field `value`", without));
    // A required member must be present, but for `json::any` null is a value like others. Absent
    // and null are therefore told apart.
    EXPECT_EQ(fault_of(event_form, R"({"type":"anything","value":null})"), "ok");
    // `span_form` still refuses unknown keys when it is read as a member of an event.
    const std::string bad_wait =
        R"({"type":"anything","value":1,"wait":{"secs":1,"nanos":2,"y":0}})";
    EXPECT_EQ(fault_of(event_form, bad_wait),
              at_end("unknown field `y`, expected `secs` or `nanos`", bad_wait));
    // A defaulted member may be left out but not be null, unlike an optional one such as `wait`
    // above.
    const std::string null_list = R"({"type":"anything","value":1,"inners":null})";
    EXPECT_EQ(fault_of(event_form, null_list),
              at_end("invalid type: null, expected a sequence", null_list));
}

TEST(ReadValue, RefusesUnknownFieldsAndGivesThePathOfAFault) {
    // The same form skips an unknown key in `read_text` but refuses it here. A parsed value has no
    // text behind it, so the fault has no position and the path tells where it is.
    auto unknown = json::read_value(inner_form, nlohmann::json{{"name", "a"}, {"x", 1}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown field `x`, expected one of `name`, `limit`, `on`");
    EXPECT_FALSE(unknown.error().position);
    EXPECT_EQ(unknown.error().path, std::vector<json::PathSegment>{std::string("x")});

    // The path runs from the outside in, mixing list indexes and member names: item 1, then
    // "name". It is not part of the rendered fault.
    auto typed = json::read_value(json::list(inner_form),
                                  nlohmann::json::parse(R"([{"name":"a"},{"name":5}])"));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().render(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(typed.error().path,
              (std::vector<json::PathSegment>{std::size_t{1}, std::string("name")}));

    // A missing field has no place of its own, so the path ends at the object that lacks it:
    // "shape", not "inner".
    auto missing = json::read_value(
        holder_form, nlohmann::json::parse(R"({"shape":{"type":"named","name":"n"}})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `inner`");
    EXPECT_EQ(missing.error().path, std::vector<json::PathSegment>{std::string("shape")});

    // A shape in an untagged record is the outermost tagged one here too, so an index is refused
    // as its tag.
    auto index_tag =
        json::read_value(holder_form, nlohmann::json::parse(R"({"shape":{"type":0,"radius":1}})"));
    ASSERT_FALSE(index_tag);
    EXPECT_EQ(index_tag.error().message, "invalid type: integer `0`, expected variant identifier");

    // An array that is too long is reported with its full length of 4, where `read_text` stops at
    // the first surplus item with "trailing characters".
    auto long_array = json::read_value(inner_form, nlohmann::json::parse(R"(["a",1,true,2])"));
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error().message, "invalid length 4, expected fewer elements in array");

    auto fine = json::read_value(inner_form, nlohmann::json{{"name", "a"}, {"limit", 3}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->limit, 3u);

    // Wraps the 1 in 200 arrays, which is deeper than `read_value` accepts even for `json::any`;
    // the result is a fault.
    nlohmann::json deep = 1;
    for (int i = 0; i < 200; ++i)
        deep = nlohmann::json::array({deep});
    EXPECT_EQ(json::read_value(json::any, deep).error().message, "recursion limit exceeded");
}

TEST(ReadValue, ATaggedFamilyMayNameItsVariantByAnotherKey) {
    // Gives a new form and leaves `shape_form` as it is, with "type" as its key.
    constexpr auto by_kind = shape_form.tagged_by("kind");
    auto circle = json::read_value(by_kind, nlohmann::json{{"kind", "circle"}, {"radius", 2}});
    ASSERT_TRUE(circle);
    EXPECT_EQ(std::get<Circle>(*circle).radius, 2u);
    EXPECT_EQ(json::read_value(by_kind, nlohmann::json{{"radius", 2}}).error().message,
              "missing field `kind`");
    // Under the new key, "type" is an ordinary unknown field. The tag's own key is not listed
    // among the expected ones.
    EXPECT_EQ(json::read_value(
                  by_kind, nlohmann::json{{"kind", "circle"}, {"type", "circle"}, {"radius", 2}})
                  .error()
                  .message,
              "unknown field `type`, expected `radius`");
    // The new key is used for writing as well, so both directions agree.
    EXPECT_EQ(json::write_text(by_kind, Shape{Circle{3}}).value(),
              R"({"kind":"circle","radius":3})");
}

TEST(WriteText, WritesFieldsInOrderAndLeavesOutAbsentOnes) {
    // `limit` is left out because it is empty, `on` because it equals its default.
    EXPECT_EQ(json::write_text(inner_form, Inner{"a", std::nullopt, false}).value(),
              R"({"name":"a"})");
    EXPECT_EQ(json::write_text(inner_form, Inner{"a\n\"", 5, true}).value(),
              R"({"name":"a\n\"","limit":5,"on":true})");
    EXPECT_EQ(json::write_text(shape_form, Shape{Circle{3}}).value(),
              R"({"type":"circle","radius":3})");
    EXPECT_EQ(json::write_text(shape_form, Shape{Empty{}}).value(), R"({"type":"empty"})");
    // `status` is written although it is 0, since its member lacks `omit_default`, and `cost`
    // keeps its ".0".
    EXPECT_EQ(json::write_text(event_form, Event{Paint{Color::Green, 0, 2.0}}).value(),
              R"({"type":"paint","color":"green","status":0,"cost":2.0})");
    // The keys inside `value` come out in ascending order, "a" before "b", while the members of
    // the record keep the order of the form. The empty `inners` is left out.
    Anything anything{
        nlohmann::json::parse(R"({"b":1,"a":[0.1,null]})"), {{"k", "v"}}, {}, Span{1, 2}};
    EXPECT_EQ(
        json::write_text(event_form, Event{anything}).value(),
        R"({"type":"anything","value":{"a":[0.1,null],"b":1},"labels":{"k":"v"},"wait":{"secs":1,"nanos":2}})");
}

TEST(WriteText, ReadsBackWhatItWrites) {
    // Nests a tagged record in a tagged record, so reading back goes through both tags.
    Event event = Holder{Shape{Named{"n", Inner{"i", 9, true}}}};
    std::string text = json::write_text(event_form, event).value();
    auto back = json::read_text(event_form, text);
    ASSERT_TRUE(back) << back.error().render();
    // Compares texts because the types here define no equality. A member lost in reading would be
    // missing from the second text.
    EXPECT_EQ(json::write_text(event_form, *back).value(), text);
}

}  // namespace
