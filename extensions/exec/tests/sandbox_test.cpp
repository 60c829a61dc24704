// Evaluations in this process: the script's value, console, errors and limits.

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/tests/printing.hpp"

namespace exec::sandbox {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

Exec limits(std::uint64_t timeout_ms = 10'000) {
    Exec limits;
    limits.timeout = core::Duration::from_millis(timeout_ms);
    return limits;
}

Evaluation evaluate(const std::string& code, const std::string& input = "null",
                    const Exec& with = limits()) {
    auto evaluation = evaluate_here(code, input, with);
    EXPECT_TRUE(evaluation) << evaluation.error().message();
    return evaluation ? *evaluation : Evaluation{};
}

TEST(Sandbox, ReportsTheFinalValue) {
    struct Case {
        std::string code;
        std::optional<nlohmann::json> value;
    };
    const Case cases[] = {
        {"1 + 1", 2},
        {"6 * 7; 'last'", "last"},
        {"({a: [1, 'x', null], b: {c: true}})",
         nlohmann::json::parse(R"({"a":[1,"x",null],"b":{"c":true}})")},
        {"null", nullptr},
        {"await Promise.resolve(5)", 5},
        {"Promise.resolve(7)", 7},
        {"async function f() { await null; return 9 } f()", 9},
        {"let x = await new Promise(r => r(3)); x * 2", 6},
        {"new Date(0)", "1970-01-01T00:00:00.000Z"},
        // no value: a declaration last, and values without a JSON form
        {"let x = 1", std::nullopt},
        {"function f() {}", std::nullopt},
        {"undefined", std::nullopt},
        {"(() => 1)", std::nullopt},
        {"Symbol('s')", std::nullopt},
        {"10n", std::nullopt},
        {"let o = {}; o.self = o; o", std::nullopt},
        {"({toJSON() { throw new Error('no') }})", std::nullopt},
        // as deep and as large as a result may be
        {"let a = 0; for (let i = 0; i < 127; i++) a = [a]; JSON.stringify(a).length", 255},
        {"'x'.repeat((16 << 20) - 2).length", 16 * 1024 * 1024 - 2},
    };
    for (const auto& c : cases) {
        auto evaluation = evaluate(c.code);
        EXPECT_EQ(evaluation.value, c.value) << c.code;
        EXPECT_EQ(evaluation.error, std::nullopt) << c.code;
        EXPECT_EQ(evaluation.output, "") << c.code;
        EXPECT_FALSE(evaluation.timed_out) << c.code;
    }
}

// A final value that has a JSON form but cannot be returned is an error that says why.
TEST(Sandbox, SaysWhyAResultCannotBeReturned) {
    const std::string too_large = "the result is larger than 16777216 bytes; write it in parts";
    const std::string too_deep = "the result is nested deeper than 126 levels";
    struct Case {
        std::string code;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"'\\ud800'", "the result holds a lone surrogate"},
        {"({a: ['ok', 'x\\udc00y']})", "the result holds a lone surrogate"},
        // a pair is a character
        {"'\\ud83d\\ude00'", std::nullopt},
        {"let a = 0; for (let i = 0; i < 128; i++) a = [a]; a", too_deep},
        {"let o = {}; for (let i = 0; i < 200; i++) o = {o}; o", too_deep},
        // deeper than the engine's stack lets JSON.stringify go
        {"let a = []; for (let i = 0; i < 100000; i++) a = [a]; a", too_deep},
        {"'x'.repeat((16 << 20) - 2)", std::nullopt},
        {"'x'.repeat((16 << 20) - 1)", too_large},
        {"'\u00e9'.repeat(9 << 20)", too_large},
        // more than the engine can even write out
        {"'x'.repeat(60e6)", too_large},
        {"let s = 'x'.repeat(1 << 20); Array.from({length: 40}, () => s)", too_large},
    };
    for (const auto& c : cases) {
        auto evaluation = evaluate("console.log('kept'); " + c.code);
        EXPECT_EQ(evaluation.error, c.error) << c.code;
        EXPECT_EQ(evaluation.value.has_value(), !c.error) << c.code;
        EXPECT_EQ(evaluation.output, "kept\n") << c.code;
    }
}

TEST(Sandbox, ReadsTheInputFromItsJsonText) {
    EXPECT_EQ(evaluate("input === null").value, true);
    EXPECT_EQ(evaluate("input.a[1] + input.b.length", R"({"a":[1,2],"b":"xyz"})").value, 5);
    EXPECT_EQ(evaluate("typeof input", R"("{\"a\":1}")").value, "string");
    EXPECT_EQ(evaluate("input.push(3); input", "[1,2]").value, nlohmann::json::parse("[1,2,3]"));
}

TEST(Sandbox, QueuedJobsRunOnlyWhileTheResultIsPending) {
    auto evaluation = evaluate("Promise.resolve().then(() => console.log('late')); 1");
    EXPECT_EQ(evaluation.value, 1);
    EXPECT_EQ(evaluation.output, "");
    EXPECT_EQ(evaluate("await new Promise(() => {})").error,
              "the script awaited a promise that never settles");
    EXPECT_EQ(evaluate("new Promise(() => {})").error,
              "the script awaited a promise that never settles");
}

TEST(Sandbox, ConsoleWritesFormattedLines) {
    struct Case {
        std::string code;
        std::string output;
    };
    const Case cases[] = {
        {"console.log('a', 1, {b: 2}, [1, null, undefined], null, undefined)",
         "a 1 {\"b\":2} [1,null,null] null undefined\n"},
        {"console.log()", "\n"},
        {"console.log('x'); console.info('y'); console.warn('z'); console.error('w'); "
         "console.debug('v')",
         "x\ny\nz\nw\nv\n"},
        {"console.log(new Error('boom'), new TypeError('bad'))", "Error: boom TypeError: bad\n"},
        {"console.log(function f() { return 1 })", "function f() { return 1 }\n"},
        {"let o = {}; o.self = o; console.log(o)", "[object Object]\n"},
        {"console.log({n: 1n})", "[object Object]\n"},
        {"console.log(new Date(0))", "\"1970-01-01T00:00:00.000Z\"\n"},
        {"console.log(true, 2.5, -0, NaN, 10n)", "true 2.5 0 NaN 10\n"},
        {"console.log('tab\\there', 'ünï€😀')", "tab\there ünï€😀\n"},
        {"console.log(console.log)", "function log() {\n    [native code]\n}\n"},
    };
    for (const auto& c : cases) {
        auto evaluation = evaluate(c.code);
        EXPECT_EQ(evaluation.output, c.output) << c.code;
        EXPECT_EQ(evaluation.error, std::nullopt) << c.code;
    }
}

TEST(Sandbox, ConsoleFailuresAreThrownIntoTheScript) {
    auto symbol =
        evaluate("let r; try { console.log('a', Symbol('s')) } catch (e) { r = e.name } r");
    EXPECT_EQ(symbol.value, "TypeError");
    EXPECT_EQ(symbol.output, "") << "nothing of a failed call is written";

    auto surrogate =
        evaluate("let r; try { console.log('\\uD800') } catch (e) { r = String(e) } r");
    EXPECT_EQ(surrogate.value, "InternalError: the string is not valid UTF-8");
}

TEST(Sandbox, ConsoleKeepsWholeCharactersUnderTheCap) {
    struct Case {
        std::uint64_t cap;
        std::string code;
        std::string output;
        bool truncated;
    };
    const Case cases[] = {
        {10, "console.log('abcdefghijkl')", "abcdefghij", true},
        {10, "console.log('abcdefghi')", "abcdefghi\n", false},
        // "€" takes three bytes: it would cross the cap, so it is left out whole
        {10, "console.log('aaaaaaaa€')", "aaaaaaaa", true},
        // the flag does not stop later calls from using the room left
        {10, "console.log('abcdefghijk'); console.log('x')", "abcdefghij", true},
        {10, "console.log('abcdefgh'); console.log('xy')", "abcdefgh\nx", true},
        {0, "console.log('a')", "", true},
    };
    for (const auto& c : cases) {
        Exec with = limits();
        with.output_cap = c.cap;
        auto evaluation = evaluate(c.code, "null", with);
        EXPECT_EQ(evaluation.output, c.output) << c.code;
        EXPECT_EQ(evaluation.output_truncated, c.truncated) << c.code;
        EXPECT_EQ(evaluation.error, std::nullopt) << c.code;
    }
}

TEST(Sandbox, DescribesFailures) {
    EXPECT_EQ(evaluate("throw 'plain'").error, "plain");
    EXPECT_EQ(evaluate("throw 42").error, "42");
    EXPECT_EQ(evaluate("throw {code: 1}").error, "{\"code\":1}");
    EXPECT_EQ(evaluate("await Promise.reject('no')").error, "no");
    EXPECT_EQ(evaluate("Promise.reject('later')").error, "later");
    EXPECT_EQ(evaluate("throw Symbol('s')").error, "unknown exception");

    auto thrown = evaluate("console.log('before'); throw new Error('x')");
    EXPECT_THAT(*thrown.error, StartsWith("Error: x\n"));
    EXPECT_THAT(*thrown.error, HasSubstr("script.js"));
    EXPECT_EQ(thrown.output, "before\n");
    EXPECT_EQ(thrown.value, std::nullopt);

    // a deep stack shows five of its lines
    auto deep =
        evaluate("function f(n) { if (n == 0) throw new RangeError('deep'); f(n - 1) } f(20)");
    auto error = *deep.error;
    EXPECT_THAT(error, StartsWith("RangeError: deep\n"));
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 5) << error;

    EXPECT_THAT(*evaluate("1 +").error, StartsWith("SyntaxError"));
    EXPECT_THAT(*evaluate("function f() { f() } f()").error, HasSubstr("stack overflow"));
    EXPECT_THAT(*evaluate("missing + 1").error, StartsWith("ReferenceError"));
}

TEST(Sandbox, StopsAtTheDeadline) {
    struct Case {
        std::string code;
        std::string output;
    };
    const Case cases[] = {
        {"console.log('before'); while (true) {}", "before\n"},
        {"try { while (true) {} } catch (e) {} 5", ""},
        {"await null; for (;;) {}", ""},
        {"/(a+)+$/.test('a'.repeat(40) + 'b')", ""},
        {"'a'.repeat(40).concat('b').replace(/(a|a)+$/, '')", ""},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto evaluation = evaluate(c.code, "null", limits(100));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(evaluation.error, "timed out after 100 ms") << c.code;
        EXPECT_TRUE(evaluation.timed_out) << c.code;
        EXPECT_EQ(evaluation.value, std::nullopt) << c.code;
        EXPECT_EQ(evaluation.output, c.output) << c.code;
        EXPECT_GE(took, std::chrono::milliseconds(100)) << c.code;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.code;
    }
    // the configured timeout, in whole milliseconds
    Exec odd = limits();
    odd.timeout = {0, 50'900'000};
    EXPECT_EQ(evaluate("while (true) {}", "null", odd).error, "timed out after 50 ms");
}

TEST(Sandbox, NothingSurvivesAnEvaluation) {
    EXPECT_EQ(evaluate("globalThis.kept = 1; var v = 2; kept + v").value, 3);
    EXPECT_EQ(evaluate("typeof kept + typeof v").value, "undefinedundefined");
}

TEST(Sandbox, OffersNoFileSystemNetworkTimersOrModules) {
    EXPECT_EQ(
        evaluate("[typeof std, typeof os, typeof setTimeout, typeof require, typeof fetch]").value,
        nlohmann::json::parse(R"(["undefined","undefined","undefined","undefined","undefined"])"));
    EXPECT_THAT(*evaluate("await import('os')").error, HasSubstr("os"));
}

}  // namespace
}  // namespace exec::sandbox
