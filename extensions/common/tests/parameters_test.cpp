/*
 * Checks how JSON tool arguments are read into typed records, and the exact wording of the refusal
 * when they don't fit. Sample records are paired with constexpr forms that name their keys and
 * readers. Most tests feed tables of argument text through check, which calls outcome to parse and
 * render; a few call the parser directly to look at the stored values. Field path printing is
 * tested on its own at the end.
 */
#include "extensions/common/parameters.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
using parameters::lenient;
using parameters::lenient_optional;

// Records shaped like the tools' own, declared the way tools declare them.

struct Delete {
    std::string path;
    // Kept when the key is absent. A defaulted field is still not nullable: an explicit null is
    // refused with "expected a boolean".
    bool recursive = false;
};
// The lenient wrapper lets the flag arrive as text, so " true\n" reads as true, while the path
// takes nothing but a JSON string.
constexpr auto delete_form =
    json::record<Delete>("struct Parameters", json::required("path", &Delete::path, json::text),
                         json::defaulted("recursive", &Delete::recursive, lenient(json::flag)));

struct Skill {
    std::string name;
};
// Uses system_text where the other records use text: it refuses a NUL byte in the name but accepts
// other control characters such as U+0001.
constexpr auto skill_form = json::record<Skill>(
    "struct Parameters", json::required("name", &Skill::name, parameters::system_text));

struct Nothing {};
// A form without fields accepts {} and refuses the first member it meets, with the special ending
// "there are no fields".
constexpr auto nothing_form = json::record<Nothing>("struct Parameters");

struct Search {
    std::string pattern;
    std::optional<std::string> path;
    std::optional<std::string> glob;
    std::optional<std::string> type;
    bool include_ignored = false;
    bool literal = false;
    bool ignore_case = false;
    bool multiline = false;
    std::uint64_t context = 0;
    std::optional<std::string> output;
    std::uint64_t offset = 1;
    std::uint64_t limit = 100;
    std::optional<std::string> sort;
};
// The order of these entries is visible to callers: the unknown-field message lists the keys in
// exactly this sequence, so moving an entry changes the expected text in the tests below.
constexpr auto search_form = json::record<Search>(
    "struct Parameters", json::required("pattern", &Search::pattern, json::text),
    json::optional("path", &Search::path, json::text),
    json::optional("glob", &Search::glob, json::text),
    json::optional("type", &Search::type, json::text),
    json::defaulted("includeIgnored", &Search::include_ignored, lenient(json::flag)),
    json::defaulted("literal", &Search::literal, lenient(json::flag)),
    json::defaulted("ignoreCase", &Search::ignore_case, lenient(json::flag)),
    json::defaulted("multiline", &Search::multiline, lenient(json::flag)),
    json::defaulted("context", &Search::context, lenient(parameters::size)),
    json::optional("output", &Search::output, json::text),
    json::defaulted("offset", &Search::offset, lenient(parameters::size)),
    json::defaulted("limit", &Search::limit, lenient(parameters::size)),
    json::optional("sort", &Search::sort, json::text));

// One field per numeric width, so that range failures can be told apart: 70000 is too large for
// rows but would fit count.
struct Numbers {
    std::uint16_t rows = 24;
    std::uint32_t count = 1;
    std::uint64_t since = 0;
    double distance = 0;
    // Has three outcomes: an absent key keeps 5000, null clears it to nullopt, and a number
    // replaces it. That is why its reader is lenient_optional rather than lenient, which refuses
    // null.
    std::optional<std::uint64_t> timeout_ms = 5000;
    std::vector<std::string> names;
    bool background = false;  // not lenient
};
constexpr auto numbers_form = json::record<Numbers>(
    "struct Parameters", json::defaulted("rows", &Numbers::rows, lenient(json::u16)),
    json::defaulted("count", &Numbers::count, lenient(json::u32)),
    json::defaulted("since", &Numbers::since, lenient(json::u64)),
    json::defaulted("distance", &Numbers::distance, lenient(json::f64)),
    json::defaulted("timeoutMs", &Numbers::timeout_ms, lenient_optional(json::u64)),
    json::defaulted("names", &Numbers::names, json::list(json::text)),
    json::defaulted("background", &Numbers::background, json::flag));

struct Range {
    std::string path;
    std::optional<std::uint64_t> offset;
};
// The offset sits one level below the list item, which lets the tests show that text such as "3"
// is still read as a number inside a nested record.
constexpr auto range_form = json::record<Range>(
    "struct PathRange", json::required("path", &Range::path, json::text),
    json::defaulted("offset", &Range::offset, lenient_optional(parameters::size)));
using PathItem = std::variant<std::string, Range>;
struct Read {
    std::vector<PathItem> paths;
};
// A list item is tried as a plain string and as a Range. The described text replaces the generic
// "did not match any variant" message, and it is reported at the item itself, whatever went wrong
// inside it.
constexpr auto read_form = json::record<Read>(
    "struct Parameters",
    json::required("paths", &Read::paths,
                   json::list(parameters::alternatives<PathItem>("PathItem", json::text, range_form)
                                  .described("a path, or an object with a `path` and optional "
                                             "`offset`, `limit`, and `depth`"))));

struct Goal {
    std::string title;
};
struct Goals {
    std::vector<Goal> goals;
};
constexpr auto goal_form =
    json::record<Goal>("struct NewGoal", json::required("title", &Goal::title, json::text));
// Lists of records give failure paths that mix an index and a key, such as goals[1].name.
constexpr auto goals_form = json::record<Goals>(
    "struct Parameters", json::required("goals", &Goals::goals, json::list(goal_form)));

struct Region {
    double x = 0;
    double y = 0;
};
struct Render {
    std::optional<Region> region;
};
// Both coordinates are required once a region is given, though they may be numeric text: " 1.5 "
// is accepted and "left" is not.
constexpr auto region_form =
    json::record<Region>("struct Region", json::required("x", &Region::x, lenient(json::f64)),
                         json::required("y", &Region::y, lenient(json::f64)));
// An optional field accepts null as well as absence, unlike the defaulted fields read with plain
// lenient.
constexpr auto render_form = json::record<Render>(
    "struct Parameters", json::optional("region", &Render::region, region_form));

enum class NewTab { New };
using Tab = std::variant<std::uint32_t, NewTab>;
struct Navigate {
    std::optional<Tab> tab;
};
// The two alternatives overlap on strings: "3" is read as a number through the lenient reader,
// "new" isn't JSON text and so falls to the name, and "old" matches neither. With no described
// text, the failure uses the generic wording with the name Tab.
constexpr auto navigate_form = json::record<Navigate>(
    "struct Parameters",
    json::optional("tab", &Navigate::tab,
                   parameters::alternatives<Tab>("Tab", lenient(json::u32),
                                                 json::names<NewTab>("enum NewTab", "new"))));

struct Script {
    std::string code;
    // A default-constructed nlohmann::json is null, so a script without input holds null rather
    // than an empty object.
    nlohmann::json input;
    std::optional<std::uint64_t> timeout_ms;
};
// Field order matters here because the array tests fill this record by position: code, then input,
// then timeoutMs. Just the first is required, so one element is enough.
constexpr auto script_form = json::record<Script>(
    "struct Parameters", json::required("code", &Script::code, json::text),
    json::defaulted("input", &Script::input, json::any),
    json::defaulted("timeoutMs", &Script::timeout_ms, lenient_optional(json::u64)));

struct JobId {
    std::string job_id;
};
constexpr auto job_form =
    json::record<JobId>("struct JobId", json::required("jobId", &JobId::job_id, json::text));

// "ok", or the failure text.
template <class K>
std::string outcome(std::string_view tool, const K& kind, std::string_view arguments) {
    auto read = parameters::parse(tool, kind, nlohmann::json::parse(arguments));
    return read ? "ok" : read.error().render();
}

struct Case {
    std::string tool;
    std::string arguments;
    std::string expected;
};

template <class K>
void check(const K& kind, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.tool, kind, c.arguments), c.expected) << c.tool << " " << c.arguments;
    }
}

TEST(Parameters, UnknownFieldsAreRefusedWithTheExpectedKeys) {
    // In the Alpha row the required path is missing too, yet the unknown key is what gets
    // reported. In the "yes" row the text isn't valid JSON, so the flag reader sees the original
    // string and the message quotes it.
    check(delete_form,
          {
              {"fs_delete", R"({"path":"a","force":true})",
               "invalid fs_delete parameters: force: unknown field `force`, expected `path` or "
               "`recursive`"},
              // Members are visited in byte order: capitals first, and a missing field only
              // after every present member was read.
              {"fs_delete", R"({"zeta":1,"Alpha":2})",
               "invalid fs_delete parameters: Alpha: unknown field `Alpha`, expected `path` or "
               "`recursive`"},
              {"fs_delete", R"({"recursive":"yes"})",
               "invalid fs_delete parameters: recursive: invalid type: string \"yes\", expected a "
               "boolean"},
              {"fs_delete", R"({"recursive":true})",
               "invalid fs_delete parameters: missing field `path`"},
          });
    // The list of expected keys changes shape with its length: one key stands alone, two are
    // joined by "or", and longer lists start with "expected one of".
    check(skill_form, {{"skill", R"({"nam":"x"})",
                        "invalid skill parameters: nam: unknown field `nam`, expected `name`"}});
    check(search_form,
          {{"fs_grep", R"({"pattern":"x","regex":true})",
            "invalid fs_grep parameters: regex: unknown field `regex`, expected one of `pattern`, "
            "`path`, `glob`, `type`, `includeIgnored`, `literal`, `ignoreCase`, `multiline`, "
            "`context`, `output`, `offset`, `limit`, `sort`"}});
    check(nothing_form,
          {{"termemu_list", R"({"all":true})",
            "invalid termemu_list parameters: all: unknown field `all`, there are no fields"},
           {"termemu_list", "{}", "ok"}});
}

TEST(Parameters, WrongValuesFailAtTheirFieldPath) {
    // The first two rows fail at the top level, where there is no field to name, so the reason
    // follows "parameters:" directly. The other two put the key in front of it.
    check(delete_form,
          {
              {"fs_delete", "null",
               "invalid fs_delete parameters: invalid type: null, expected struct Parameters"},
              {"fs_delete", R"("a")",
               "invalid fs_delete parameters: invalid type: string \"a\", expected struct "
               "Parameters"},
              {"fs_delete", R"({"path":7})",
               "invalid fs_delete parameters: path: invalid type: integer `7`, expected a string"},
              {"fs_delete", R"({"path":"a","recursive":null})",
               "invalid fs_delete parameters: recursive: invalid type: null, expected a boolean"},
          });
    // An unknown key is part of the path, giving goals[1].name, while a missing one is reported at
    // the record that lacks it, goals[1]. The valid item at index 0 shows that indexes count from
    // zero.
    check(goals_form,
          {{"goal_create", R"({"goals":[{"title":"a"},{"name":"b"}]})",
            "invalid goal_create parameters: goals[1].name: unknown field `name`, expected "
            "`title`"},
           {"goal_create", R"({"goals":[{"title":"a"},{}]})",
            "invalid goal_create parameters: goals[1]: missing field `title`"},
           {"goal_create", R"({"goals":{"title":"a"}})",
            "invalid goal_create parameters: goals: invalid type: map, expected a sequence"}});
    check(render_form,
          {{"pdf_render", R"({"region":{"x":"left","y":1}})",
            "invalid pdf_render parameters: region.x: invalid type: string \"left\", expected "
            "f64"},
           {"pdf_render", R"({"region":{"x":" 1.5 ","y":"2"}})", "ok"},
           {"pdf_render", R"({"region":null})", "ok"}});
    check(skill_form,
          {{"skill", R"({"name":"a\u0000b"})",
            "invalid skill parameters: name: text `a\\u{0}b` contains a NUL byte"},
           {"skill", R"({"name":7})",
            "invalid skill parameters: name: invalid type: integer `7`, expected a string"},
           {"skill", R"({"name":"a\u0001b"})", "ok"}});
}

TEST(Parameters, NumbersAndBooleansMayArriveAsJsonTextInStrings) {
    // Text is unwrapped once and the result must then fit the field: "\"25\"" becomes the string
    // 25 and is refused, not unwrapped again. The number's JSON type counts too, so "1e3" suits
    // the f64 distance but not the u64 since, and even "10.0" is refused there. Ranges are checked
    // after unwrapping: 4294967296 is one more than a u32 can hold. An empty string is not JSON
    // text, so it doesn't count as null for timeoutMs.
    check(numbers_form,
          {
              {"t", R"({"since":25,"count":"25","rows":" 25\n","distance":"1e3"})", "ok"},
              {"t", R"({"since":"\u3000 7 \u00a0"})", "ok"},  // Unicode white space is trimmed
              {"t", R"({"since":"\"25\""})",
               "invalid t parameters: since: invalid type: string \"25\", expected u64"},
              {"t", R"({"since":2.5})",
               "invalid t parameters: since: invalid type: floating point `2.5`, expected u64"},
              {"t", R"({"since":"1e3"})",
               "invalid t parameters: since: invalid type: floating point `1000.0`, expected u64"},
              {"t", R"({"since":"10.0"})",
               "invalid t parameters: since: invalid type: floating point `10.0`, expected u64"},
              {"t", R"({"since":-1})",
               "invalid t parameters: since: invalid value: integer `-1`, expected u64"},
              {"t", R"({"since":"-1"})",
               "invalid t parameters: since: invalid value: integer `-1`, expected u64"},
              {"t", R"({"rows":70000})",
               "invalid t parameters: rows: invalid value: integer `70000`, expected u16"},
              {"t", R"({"count":"4294967296"})",
               "invalid t parameters: count: invalid value: integer `4294967296`, expected u32"},
              {"t", R"({"since":"25 apples"})",
               "invalid t parameters: since: invalid type: string \"25 apples\", expected u64"},
              // A failed parse keeps the string as it came, untrimmed.
              {"t", R"({"since":" x "})",
               "invalid t parameters: since: invalid type: string \" x \", expected u64"},
              {"t", R"({"since":"[1]"})",
               "invalid t parameters: since: invalid type: sequence, expected u64"},
              {"t", R"({"since":{"a":1}})",
               "invalid t parameters: since: invalid type: map, expected u64"},
              {"t", R"({"since":null})",
               "invalid t parameters: since: invalid type: null, expected u64"},
              {"t", R"({"timeoutMs":null})", "ok"},
              {"t", R"({"timeoutMs":"null"})", "ok"},
              {"t", R"({"timeoutMs":""})",
               "invalid t parameters: timeoutMs: invalid type: string \"\", expected u64"},
              // Lists and fields not read leniently take no JSON text.
              {"t", R"({"names":"[\"a\"]"})",
               "invalid t parameters: names: invalid type: string \"[\\\"a\\\"]\", expected a "
               "sequence"},
              {"t", R"({"background":"true"})",
               "invalid t parameters: background: invalid type: string \"true\", expected a "
               "boolean"},
          });
    // Surrounding white space is dropped but case is not folded: JSON spells the literal in lower
    // case, so "TRUE" stays a string and is refused.
    check(delete_form, {{"fs_delete", R"({"path":"a","recursive":" true\n"})", "ok"},
                        {"fs_delete", R"({"path":"a","recursive":"TRUE"})",
                         "invalid fs_delete parameters: recursive: invalid type: string "
                         "\"TRUE\", expected a boolean"}});

    // The tables above show just that parsing succeeded; this checks the converted values, across
    // three integer widths and a double given as the integer text "-2".
    auto read = parameters::parse(
        "t", numbers_form,
        nlohmann::json::parse(R"({"count":"25","rows":" 7\n","distance":"-2","since":"9"})"));
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // when it holds an error.
    ASSERT_TRUE(read) << read.error().render();
    EXPECT_EQ(read->count, 25u);
    EXPECT_EQ(read->rows, 7u);
    EXPECT_EQ(read->distance, -2.0);
    EXPECT_EQ(read->since, 9u);
    EXPECT_EQ(read->timeout_ms, 5000u);  // absent: the declared default

    auto none =
        parameters::parse("t", numbers_form, nlohmann::json::parse(R"({"timeoutMs":"null"})"));
    ASSERT_TRUE(none) << none.error().render();
    // The string "null" must clear the field. Had it been treated as absent, the value here would
    // be the default 5000.
    EXPECT_EQ(none->timeout_ms, std::nullopt);
}

TEST(Parameters, AlternativesReportTheirOwnTextAtTheirPlace) {
    // The offset of -3 fails deep inside the Range, but the report stops at paths[0] rather than
    // paths[0].offset: once no alternative matches, the inner reason is dropped for the described
    // text.
    check(read_form,
          {
              {"fs_read", "{}", "invalid fs_read parameters: missing field `paths`"},
              {"fs_read", R"({"paths":["a",{"path":"b","offset":"3"}]})", "ok"},
              {"fs_read", R"({"paths":[{"path":"b","offset":-3}]})",
               "invalid fs_read parameters: paths[0]: a path, or an object with a `path` and "
               "optional `offset`, `limit`, and `depth`"},
              {"fs_read", R"({"paths":["a","b",7]})",
               "invalid fs_read parameters: paths[2]: a path, or an object with a `path` and "
               "optional `offset`, `limit`, and `depth`"},
          });
    // A number that u32 can't hold, such as -1 or 2.5, is not reported as a number error. It also
    // fails to be the name "new", so the message speaks of the whole choice.
    check(navigate_form,
          {
              {"browser_navigate", R"({"tab":3})", "ok"},
              {"browser_navigate", R"({"tab":"3"})", "ok"},
              {"browser_navigate", R"({"tab":"new"})", "ok"},
              {"browser_navigate", R"({"tab":-1})",
               "invalid browser_navigate parameters: tab: data did not match any variant of "
               "untagged enum Tab"},
              {"browser_navigate", R"({"tab":2.5})",
               "invalid browser_navigate parameters: tab: data did not match any variant of "
               "untagged enum Tab"},
              {"browser_navigate", R"({"tab":"old"})",
               "invalid browser_navigate parameters: tab: data did not match any variant of "
               "untagged enum Tab"},
          });

    auto read =
        parameters::parse("fs_read", read_form,
                          nlohmann::json::parse(R"({"paths":["a",{"path":"b","offset":"3"}]})"));
    ASSERT_TRUE(read) << read.error().render();
    // Guards the indexing below, which would be out of bounds on a shorter list.
    ASSERT_EQ(read->paths.size(), 2u);
    EXPECT_EQ(std::get<std::string>(read->paths[0]), "a");
    // std::get throws if the variant holds the other alternative, so this also proves that the
    // object became a Range and not a string.
    EXPECT_EQ(std::get<Range>(read->paths[1]).offset, 3u);

    auto tab = parameters::parse("browser_navigate", navigate_form,
                                 nlohmann::json::parse(R"({"tab":" 3 "})"));
    ASSERT_TRUE(tab) << tab.error().render();
    // The explicit std::uint32_t selects the number alternative, so the comparison checks which
    // alternative was chosen along with its value. The spaces in " 3 " are trimmed first.
    EXPECT_EQ(tab->tab, Tab(std::uint32_t{3}));
}

TEST(Parameters, RecordsMayBeGivenAsArraysInFieldOrder) {
    // Failures in array form are located by position, [2] rather than timeoutMs. Too few elements
    // is an error just when a required field is left unfilled, hence [] fails and ["6*7"] passes.
    // A surplus is refused too: four elements for three fields gives "invalid length 4". The null
    // for input is accepted because that field takes any JSON value.
    check(script_form,
          {
              {"exec_js", "[]",
               "invalid exec_js parameters: invalid length 0, expected struct Parameters with 3 "
               "elements"},
              {"exec_js", R"(["6*7"])", "ok"},
              {"exec_js", R"(["6*7",{"a":1},"250"])", "ok"},
              {"exec_js", R"([1])",
               "invalid exec_js parameters: [0]: invalid type: integer `1`, expected a string"},
              {"exec_js", R"(["x",null,"soon"])",
               "invalid exec_js parameters: [2]: invalid type: string \"soon\", expected u64"},
              {"exec_js", R"(["x",null,null,4])",
               "invalid exec_js parameters: invalid length 4, expected fewer elements in array"},
          });
    // Covers the singular wording, "with 1 element", which the three-field record above can't
    // reach.
    check(job_form, {{"terminal_stop", "[]",
                      "invalid terminal_stop parameters: invalid length 0, expected struct JobId "
                      "with 1 element"},
                     {"terminal_status", R"(["j1"])", "ok"}});

    auto read = parameters::parse("exec_js", script_form, nlohmann::json::parse(R"(["6*7"])"));
    ASSERT_TRUE(read) << read.error().render();
    EXPECT_EQ(read->code, "6*7");
    // Fields past the end of the array keep their defaults, as absent keys do in object form.
    EXPECT_TRUE(read->input.is_null());
    EXPECT_EQ(read->timeout_ms, std::nullopt);
}

TEST(Parameters, KeyGivenTwiceIsReadOnceWithItsLastValue) {
    // The loop parses the argument text into a value; a repeated key keeps its last value and
    // reaches the record once.
    auto read = parameters::parse("fs_delete", delete_form,
                                  nlohmann::json::parse(R"({"path":"a","path":"b"})"));
    ASSERT_TRUE(read) << read.error().render();
    EXPECT_EQ(read->path, "b");
}

TEST(Parameters, FieldPathsPrintNamesDottedAndIndexesBracketed) {
    using Path = std::vector<json::PathSegment>;
    // An empty path prints as a lone dot here, although a top-level failure from parse shows no
    // path at all.
    EXPECT_EQ(parameters::field_path(Path{}), ".");
    EXPECT_EQ(parameters::field_path(Path{std::string("offset")}), "offset");
    EXPECT_EQ(parameters::field_path(Path{std::string("paths"), std::size_t{2}}), "paths[2]");
    EXPECT_EQ(parameters::field_path(Path{std::string("region"), std::string("x")}), "region.x");
    // A name after an index gets a dot, but an index never does, and nothing comes before the
    // first segment.
    EXPECT_EQ(parameters::field_path(Path{std::size_t{1}, std::string("a"), std::size_t{0}}),
              "[1].a[0]");
    // The dot depends on a segment having come before, not on text having been printed: an empty
    // first name still gives ".x".
    EXPECT_EQ(parameters::field_path(Path{std::string(""), std::string("x")}), ".x");
}

}  // namespace
