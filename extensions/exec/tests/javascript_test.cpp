// The exec_js tool: parameters, report, view and the extension.

#include "extensions/exec/tools/javascript.hpp"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/exec/exec.hpp"

namespace exec::tools::javascript {
namespace {

using core::Span;
using core::session::ToolOutcome;
using testing::StartsWith;
using Row = extension_common::view::Row;

// Sets just the timeout and the helper path and leaves the other limits at their defaults, so
// cases that run into memory or size limits depend on the values checked in
// `DefaultsToTheToolSetsLimits`. The helper comes from the build through a macro.
Exec limits(std::uint64_t timeout_ms = 10'000) {
    Exec limits;
    limits.timeout = core::Duration::from_millis(timeout_ms);
    limits.helper = KORVEL_EXEC_HELPER;
    return limits;
}

// For calls that must give a report, a failing script's included. The message after `<<` is
// evaluated only when the expectation fails, so `error()` is not asked of a good report. A refused
// call yields null, which lets the caller's comparison fail too instead of reading a missing
// report.
nlohmann::json execute(const nlohmann::json& arguments, const Exec& with = limits()) {
    auto report = JavaScript(with).execute(arguments);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : nlohmann::json();
}

// The opposite of `execute`: the call must be refused. An unexpected report comes back as marked
// text, so the comparison fails and prints that report.
std::string failure(const nlohmann::json& arguments, const Exec& with = limits()) {
    auto report = JavaScript(with).execute(arguments);
    if (report) return "<a report: " + report->dump() + ">";
    return report.error().message();
}

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

core::Style red() {
    core::Style style;
    style.color = core::Color::Red;
    return style;
}

core::Style blue() {
    core::Style style;
    style.color = core::Color::Blue;
    return style;
}

core::Style bold() {
    core::Style style;
    style.bold = true;
    return style;
}

Row text_row(std::string text, core::Style style = {}) {
    return {Span::text(std::move(text), style)};
}
Row code_row(std::string text) {
    return {Span::Code{{}, "javascript", std::move(text)}};
}

// The rows of a view: what follows each plain line feed.
std::vector<Row> rows_of(const core::Spans& view) {
    // Spans before the first line feed are dropped, which removes the header: spinner, "Run",
    // "\n", A, "\n", B gives the rows {A} and {B}. The comparison covers the whole span, so a line
    // feed with a style counts as content. Two line feeds in a row, or one at the end, leave an
    // empty row.
    std::vector<Row> rows;
    for (const auto& span : view) {
        if (span == Span::text("\n"))
            rows.emplace_back();
        else if (!rows.empty())
            rows.back().push_back(span);
    }
    return rows;
}

TEST(JavaScript, ReportsTheEvaluation) {
    struct Case {
        nlohmann::json arguments;
        nlohmann::json report;
    };
    // `result` is absent when the script ends in undefined, as after `console.log`, but present as
    // null when it ends in null. The nesting case wraps 127 times in the loop and once more in
    // `[a]`, 128 arrays against a limit of 126. The 60 million characters stay below the default
    // memory limit of 67,108,864 bytes, so the size of the result is what gets reported. In the
    // last case, `["input", 3]` is an array whose first element is the code, so the script `input`
    // reads 3.
    const Case cases[] = {
        {{{"code", "6 * 7"}},
         {{"output", ""}, {"result", 42}, {"success", true}, {"timedOut", false}}},
        {{{"code", "1+1"}},
         {{"output", ""}, {"result", 2}, {"success", true}, {"timedOut", false}}},
        {{{"code", "await Promise.resolve(42)"}},
         {{"output", ""}, {"result", 42}, {"success", true}, {"timedOut", false}}},
        {{{"code", "console.log({a:1}, \"x\")"}},
         {{"output", "{\"a\":1} x\n"}, {"success", true}, {"timedOut", false}}},
        {{{"code", "null"}},
         {{"output", ""}, {"result", nullptr}, {"success", true}, {"timedOut", false}}},
        // the input as it came, and null without one
        {{{"code", "input"}, {"input", "{\"a\":1}"}},
         {{"output", ""}, {"result", "{\"a\":1}"}, {"success", true}, {"timedOut", false}}},
        {{{"code", "input === null"}},
         {{"output", ""}, {"result", true}, {"success", true}, {"timedOut", false}}},
        {{{"code", "input.x * 2"}, {"input", {{"x", 4}}}},
         {{"output", ""}, {"result", 8}, {"success", true}, {"timedOut", false}}},
        // a failing script is a report, not a failed call
        {{{"code", "console.log('before'); throw 'bad'"}},
         {{"output", "before\n"}, {"error", "bad"}, {"success", false}, {"timedOut", false}}},
        // a value that cannot be returned is an error that says why, beside the output
        {{{"code", "console.log('kept'); '\\ud800'"}},
         {{"error", "the result holds a lone surrogate"},
          {"output", "kept\n"},
          {"success", false},
          {"timedOut", false}}},
        {{{"code", "console.log('kept'); let a = 0; for (let i = 0; i < 127; i++) a = [a]; [a]"}},
         {{"error", "the result is nested deeper than 126 levels"},
          {"output", "kept\n"},
          {"success", false},
          {"timedOut", false}}},
        {{{"code", "console.log('kept'); 'x'.repeat(60e6)"}},
         {{"error", "the result is larger than 16777216 bytes; write it in parts"},
          {"output", "kept\n"},
          {"success", false},
          {"timedOut", false}}},
        // the array form gives the fields by position
        {{"6*7"}, {{"output", ""}, {"result", 42}, {"success", true}, {"timedOut", false}}},
        {{"input", 3}, {{"output", ""}, {"result", 3}, {"success", true}, {"timedOut", false}}},
    };
    // Whole objects are compared, so a surplus key fails as well. This equality ignores the order
    // of keys, which is why the text is compared separately below.
    for (const auto& c : cases)
        EXPECT_EQ(execute(c.arguments), c.report) << c.arguments.dump();
    // the report's keys are written in sorted order
    EXPECT_EQ(execute({{"code", "console.log(1); 2"}}).dump(),
              R"({"output":"1\n","result":2,"success":true,"timedOut":false})");
}

TEST(JavaScript, RefusesParametersThatDoNotRead) {
    struct Case {
        nlohmann::json arguments;
        std::string failure;
    };
    // Errors of shape and type carry the tool's prefix and, inside a field, its name; the range
    // error has neither. A string for `timeoutMs` is read as JSON text: `" 60001 "` becomes the
    // number 60001 and then fails the range, while `"\"25\""` becomes the string "25", which is
    // still no number.
    const Case cases[] = {
        {nlohmann::json::object(), "invalid exec_js parameters: missing field `code`"},
        {{{"code", "1"}, {"extra", true}},
         "invalid exec_js parameters: extra: unknown field `extra`, expected one of `code`, "
         "`input`, `timeoutMs`"},
        {{{"code", 1}},
         "invalid exec_js parameters: code: invalid type: integer `1`, expected a string"},
        {nullptr, "invalid exec_js parameters: invalid type: null, expected struct Parameters"},
        {"code",
         "invalid exec_js parameters: invalid type: string \"code\", expected struct Parameters"},
        {nlohmann::json::array(),
         "invalid exec_js parameters: invalid length 0, expected struct Parameters with 3 "
         "elements"},
        {{"1", nullptr, 5, 6},
         "invalid exec_js parameters: invalid length 4, expected fewer elements in array"},
        {{{"code", "1"}, {"timeoutMs", "\"25\""}},
         "invalid exec_js parameters: timeoutMs: invalid type: string \"25\", expected u64"},
        {{{"code", "1"}, {"timeoutMs", -1}},
         "invalid exec_js parameters: timeoutMs: invalid value: integer `-1`, expected u64"},
        {{{"code", "1"}, {"timeoutMs", 2.5}},
         "invalid exec_js parameters: timeoutMs: invalid type: floating point `2.5`, expected u64"},
        // range-checked once read
        {{{"code", "1"}, {"timeoutMs", 0}}, "timeoutMs must be between 1 and 60000"},
        {{{"code", "1"}, {"timeoutMs", 60001}}, "timeoutMs must be between 1 and 60000"},
        {{{"code", "1"}, {"timeoutMs", " 60001 "}}, "timeoutMs must be between 1 and 60000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.arguments), c.failure) << c.arguments.dump();
}

// A timeout may come as a number, as JSON text such as "100", or as null. The last case spends its
// time inside a single regular expression match: nested repeats over 40 letters that end in a
// mismatch can be split in exponentially many ways, so the time limit has to act there as well as
// in a plain loop.
TEST(JavaScript, ReplacesTheTimeoutForOneCall) {
    for (nlohmann::json timeout :
         {nlohmann::json(60000), nlohmann::json(nullptr), nlohmann::json("null")})
        EXPECT_EQ(execute({{"code", "1"}, {"timeoutMs", timeout}})["success"], true) << timeout;
    // the smallest timeout is accepted; on a loaded machine even `1` may run out of it
    auto tiny = execute({{"code", "1"}, {"timeoutMs", 1}});
    EXPECT_TRUE(tiny["success"] == true || tiny["timedOut"] == true) << tiny;

    // A steady clock, so that an adjustment of the system time cannot distort the measurement.
    auto start = std::chrono::steady_clock::now();
    auto report = execute({{"code", "while (true) {}"}, {"timeoutMs", "100"}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(report, (nlohmann::json{{"error", "timed out after 100 ms"},
                                      {"output", ""},
                                      {"success", false},
                                      {"timedOut", true}}));
    // Ten times the requested 100 ms leaves room for a slow start, yet stays far below the
    // configured 10,000 ms, so it shows that the call's own timeout was used.
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    // without one, the configured timeout
    EXPECT_EQ(execute({{"code", "/(a+)+$/.test('a'.repeat(40) + 'b')"}}, limits(150))["error"],
              "timed out after 150 ms");
}

TEST(JavaScript, ReportsTheLimitsItRanInto) {
    // Starting from one character, 26 doublings make 2^26 = 67,108,864 characters, as many as the
    // default memory limit has bytes, so memory should run out well before the 10 seconds do.
    auto memory = execute({{"code", "let s = 'x'; while (true) s = s + s"}});
    EXPECT_THAT(memory["error"].get<std::string>(), StartsWith("InternalError: out of memory"));
    EXPECT_EQ(memory["success"], false);

    Exec small = limits();
    // Eight letters take 8 bytes and `€` takes 3, 11 in all. The cut falls at 8 rather than 10,
    // because a character is not split. The script still succeeds with its result, and
    // `outputTruncated` appears only in a report that was cut.
    small.output_cap = 10;
    EXPECT_EQ(execute({{"code", "console.log('aaaaaaaa€'); 1"}}, small),
              (nlohmann::json{{"output", "aaaaaaaa"},
                              {"outputTruncated", true},
                              {"result", 1},
                              {"success", true},
                              {"timedOut", false}}));
}

TEST(JavaScript, DescribesItselfToTheModel) {
    auto info = JavaScript(limits(10'000)).info();
    EXPECT_EQ(info.name, "exec_js");
    EXPECT_EQ(info.description,
              "Runs JavaScript in a sandbox without file system or network access to compute, "
              "parse, or transform data, and returns the value of its last expression, top-level "
              "`await` included, and its `console` output.");
    // Compares the schema as text, so wording and key order count too. `input` has no type because
    // it may be any JSON value. The bounds 1 and 60000 match the range error, and the default is
    // the configured timeout, as the next check shows with another value.
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"code":{"description":"JavaScript script to run.","type":"string"},)"
        R"("input":{"description":"JSON value that the script reads as the global `input`."},)"
        R"("timeoutMs":{"default":10000,"description":"Timeout in milliseconds.","maximum":60000,"minimum":1,"type":"integer"}},)"
        R"("required":["code"],"type":"object"})");
    EXPECT_EQ(JavaScript(limits(2'500)).info().parameters["properties"]["timeoutMs"]["default"],
              2500);
}

TEST(JavaScript, ShowsTheCodeThenTheReport) {
    auto task = JavaScript(limits()).invoke(
        {{"code", "\n  \n// sum\nconsole.log(1)\n\tlet x = 2\nx\n\n"}}, core::session::Session{});
    auto before = task->render();
    ASSERT_GE(before.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Span::Spinner>(before[0].kind));
    EXPECT_EQ(before[2], Span::text("Run", bold()));
    EXPECT_EQ(before[3], Span::text(" JavaScript"));
    // Blank lines at both ends are gone, the script's own comment stays, and the tab has become
    // two spaces.
    const std::vector<Row> code = {code_row("// sum"), code_row("console.log(1)"),
                                   code_row("  let x = 2"), code_row("x")};
    EXPECT_EQ(rows_of(before), code);

    // `advance` delivers the outcome, so the view has to be rendered before it to catch the
    // spinner and again after it to see the report.
    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    auto* output = std::get_if<ToolOutcome::Output>(&outcome->kind);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->contents.size(), 1u);
    auto* report = std::get_if<core::session::Content::Json>(&output->contents[0].kind);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->value["result"], 2);

    auto after = task->render();
    EXPECT_EQ(after[0], Span::text("λ", blue()));
    // The code preview stays in place. The result row comes before the output, although the script
    // printed first.
    auto rows = code;
    rows.push_back(text_row("→ 2", dim()));
    rows.push_back(text_row("1", dim()));
    EXPECT_EQ(rows_of(after), rows);
}

TEST(JavaScript, AFailedCallShowsOnlyItsCode) {
    auto task =
        JavaScript(limits()).invoke({{"code", "1"}, {"timeoutMs", 0}}, core::session::Session{});
    // The bad timeout does not make `invoke` fail; it arrives here as a `Failure` outcome.
    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    auto* failed = std::get_if<ToolOutcome::Failure>(&outcome->kind);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "timeoutMs must be between 1 and 60000");
    auto view = task->render();
    EXPECT_EQ(view[0], Span::text("λ", red()));
    // The failure message is left out of the view; only the red sign tells that the call failed.
    EXPECT_EQ(rows_of(view), std::vector<Row>{code_row("1")});

    // without a string under "code" there is nothing to preview
    for (nlohmann::json arguments : {nlohmann::json::object(), nlohmann::json{{"code", 5}},
                                     nlohmann::json("x"), nlohmann::json{{"code", "\n \t\n"}}})
        EXPECT_TRUE(rows_of(JavaScript(limits()).invoke(arguments, {})->render()).empty())
            << arguments;
}

TEST(JavaScript, PreviewsEightLinesOfCode) {
    std::string code = "\n\n";
    for (int i = 1; i <= 10; ++i)
        code += "line" + std::to_string(i) + "\n";
    // A blank last line must not be counted, or the remainder below would read 3 instead of 10 - 8
    // = 2.
    code += "  \n";
    auto rows = rows_of(JavaScript(limits()).invoke({{"code", code}}, {})->render());
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], code_row("line1"));
    EXPECT_EQ(rows[7], code_row("line8"));
    EXPECT_EQ(rows[8], text_row("… 2 more lines", dim()));
}

TEST(JavaScript, SumsUpAReport) {
    struct Case {
        nlohmann::json report;
        std::vector<Row> rows;
    };
    // Output shows up to four lines and an error up to two, followed by a count of the rest. The
    // line feed that ends the output adds no line: "a" to "e" are five, so one is left over.
    // `\r\n` ends a line without leaving the `\r` behind. A null result still gets a row, while an
    // `output` that is no string is passed over.
    const Case cases[] = {
        {{{"output", "a\nb\nc\nd\ne\n"}, {"success", true}},
         {text_row("a", dim()), text_row("b", dim()), text_row("c", dim()), text_row("d", dim()),
          text_row("… 1 more line", dim())}},
        {{{"error", "one\ntwo\r\nthree"}, {"output", ""}},
         {text_row("one", red()), text_row("two", red()), text_row("… 1 more line", dim())}},
        {{{"result", nullptr}, {"output", ""}}, {text_row("→ null", dim())}},
        {{{"result", "x"}, {"output", ""}}, {text_row("→ \"x\"", dim())}},
        {{{"result",
           {{"b", 1},
            {"a",
             [] {
                 return nlohmann::json::array({1.5, true});
             }()}}},
          {"output", 7}},
         {text_row("→ {\"a\":[1.5,true],\"b\":1}", dim())}},
        {{{"output", ""}, {"outputTruncated", true}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report_rows(c.report), c.rows) << c.report.dump();
}

TEST(JavaScript, MakesLinesFitARow) {
    std::string long_line(300, 'x');
    auto shown = row_text(long_line);
    // 199 letters and the ellipsis make 200 characters, the longest row.
    EXPECT_EQ(shown, std::string(199, 'x') + "…");
    EXPECT_EQ(row_text("a\tb"), "a  b");
    // Escape, delete and U+0085 are removed, but the printable rest of a colour sequence stays, so
    // a terminal shows it instead of obeying it.
    EXPECT_EQ(row_text("\x1b[31mred\x1b[0m\x7f\u0085!"), "[31mred[0m!");
    // The UTF-8 form of `€` contains the byte 0x82, which a filter working on single bytes could
    // mistake for a control character.
    EXPECT_EQ(row_text("ünï€"), "ünï€");
    EXPECT_EQ(more(4, 4), std::nullopt);
    // Fewer lines than the limit must give no row, not a negative or wrapped count.
    EXPECT_EQ(more(3, 4), std::nullopt);
    EXPECT_EQ(more(5, 4), text_row("… 1 more line", dim()));
}

TEST(Exec, BuildsTheExtension) {
    auto extension = Exec::extension(limits());
    EXPECT_EQ(extension.name, "exec");
    EXPECT_EQ(extension.description, "Sandboxed code execution tools.");
    // The order matters here: the instructions come first, then the tool.
    ASSERT_EQ(extension.items.size(), 2u);
    auto* text =
        std::get_if<core::extension::ExtensionType::Instructions>(&extension.items[0].kind);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text,
              "Use `exec_js` for calculations and data transformations instead of doing them in "
              "your head or with `terminal`; its JavaScript has no file system or network access.");
    auto* tool =
        std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&extension.items[1].kind);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ((*tool)->info().name, "exec_js");
}

TEST(Exec, DefaultsToTheToolSetsLimits) {
    Exec defaults;
    // 64 MiB, followed by 1 MiB each for stack and output. Changing the memory limit also affects
    // the scripts above that build huge strings.
    EXPECT_EQ(defaults.memory_limit, 67'108'864u);
    EXPECT_EQ(defaults.stack_size, 1'048'576u);
    EXPECT_EQ(defaults.output_cap, 1'048'576u);
    EXPECT_EQ(defaults.timeout, (core::Duration{10, 0}));
}

}  // namespace
}  // namespace exec::tools::javascript
