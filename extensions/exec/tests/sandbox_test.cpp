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

// Ten seconds by default, so that a test not about time does not meet the deadline. Fields other
// than the timeout keep what `Exec` gives them; a test that needs another cap sets it on the copy
// it gets.
Exec limits(std::uint64_t timeout_ms = 10'000) {
    Exec limits;
    limits.timeout = core::Duration::from_millis(timeout_ms);
    return limits;
}

// `input` is JSON text, not a value. A script that throws still passes the check here, since its
// failure travels in `evaluation.error`; the check is for an evaluation that gave no report at
// all. In that case an empty `Evaluation` comes back, so the caller's own expectations still run
// instead of reading a missing one.
Evaluation evaluate(const std::string& code, const std::string& input = "null",
                    const Exec& with = limits()) {
    auto evaluation = evaluate_here(code, input, with);
    EXPECT_TRUE(evaluation) << evaluation.error().message();
    return evaluation ? *evaluation : Evaluation{};
}

TEST(Sandbox, ReportsTheFinalValue) {
    struct Case {
        std::string code;
        // `std::nullopt` stands for no value at all, while `nullptr` becomes a JSON null that is
        // present. The script `null` has a value and the script `undefined` has none.
        std::optional<nlohmann::json> value;
    };
    // Promises as the last expression are resolved with or without `await`, so both 5 and 7 arrive
    // as plain numbers. The length 255 is 127 opening brackets, the digit 0 and 127 closing
    // brackets.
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
        // Holds for the cases without a value too: a cyclic object or a throwing `toJSON` leaves
        // the value out and is not reported as an error.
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
        // Empty when the result can be returned; the loop below then expects a value in its place.
        std::optional<std::string> error;
    };
    // The limit counts bytes of the JSON text, quotes included. (16 << 20) - 2 letters and two
    // quotes make exactly 16777216 bytes and pass; one letter more fails. The accented letter
    // takes two bytes in UTF-8, so 9 << 20 of them come to 18874368 bytes, although the number of
    // characters is below the limit.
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
        // The line printed first shows that refusing the result does not lose the console output.
        // It is not the last statement, so it has no part in the value.
        auto evaluation = evaluate("console.log('kept'); " + c.code);
        EXPECT_EQ(evaluation.error, c.error) << c.code;
        // Value and error exclude each other here: exactly one of them is set.
        EXPECT_EQ(evaluation.value.has_value(), !c.error) << c.code;
        EXPECT_EQ(evaluation.output, "kept\n") << c.code;
    }
}

// The text is parsed once. A JSON string whose content looks like an object therefore stays a
// string, and an array arrives as an ordinary one that the script may change.
TEST(Sandbox, ReadsTheInputFromItsJsonText) {
    EXPECT_EQ(evaluate("input === null").value, true);
    EXPECT_EQ(evaluate("input.a[1] + input.b.length", R"({"a":[1,2],"b":"xyz"})").value, 5);
    EXPECT_EQ(evaluate("typeof input", R"("{\"a\":1}")").value, "string");
    EXPECT_EQ(evaluate("input.push(3); input", "[1,2]").value, nlohmann::json::parse("[1,2,3]"));
}

// The last value 1 is not a promise, so the evaluation ends without running the queued callback
// and "late" is not printed. When the result is a promise that nothing can settle, the script gets
// an error of its own and not the timeout message.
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
    // A string argument is written bare, but inside an object or array it is quoted as JSON. That
    // is why the date, which goes through its JSON form, prints with quotes, and why `undefined`
    // prints as null within an array. Objects JSON cannot express, by a cycle or a BigInt, fall
    // back to their plain string form. Errors print as name and message.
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

// The scripts catch the exception and end with `r`, so the value shows which error reached them.
// The symbol is the second argument: had the first been written as it was converted, the output
// would hold "a".
TEST(Sandbox, ConsoleFailuresAreThrownIntoTheScript) {
    auto symbol =
        evaluate("let r; try { console.log('a', Symbol('s')) } catch (e) { r = e.name } r");
    EXPECT_EQ(symbol.value, "TypeError");
    EXPECT_EQ(symbol.output, "") << "nothing of a failed call is written";

    // A lone surrogate has no UTF-8 encoding, so the text cannot be handed over as bytes.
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
    // The newline counts as well: nine letters and a newline fill ten bytes exactly, with no
    // truncation. In the fifth case the first call takes nine bytes, which leaves one for the "x"
    // of the second. With a cap of 0, even one letter sets the flag.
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
        // A fresh copy for each case, so no cap carries over to the next.
        Exec with = limits();
        with.output_cap = c.cap;
        auto evaluation = evaluate(c.code, "null", with);
        EXPECT_EQ(evaluation.output, c.output) << c.code;
        EXPECT_EQ(evaluation.output_truncated, c.truncated) << c.code;
        // Cut output is reported by the flag alone; the script itself has not failed.
        EXPECT_EQ(evaluation.error, std::nullopt) << c.code;
    }
}

// Thrown values need not be errors: strings appear bare, other values in their printed or JSON
// form, and a symbol, which cannot be converted implicitly, gets a fixed text. A rejected promise
// reads the same as a throw.
TEST(Sandbox, DescribesFailures) {
    EXPECT_EQ(evaluate("throw 'plain'").error, "plain");
    EXPECT_EQ(evaluate("throw 42").error, "42");
    EXPECT_EQ(evaluate("throw {code: 1}").error, "{\"code\":1}");
    EXPECT_EQ(evaluate("await Promise.reject('no')").error, "no");
    EXPECT_EQ(evaluate("Promise.reject('later')").error, "later");
    EXPECT_EQ(evaluate("throw Symbol('s')").error, "unknown exception");

    auto thrown = evaluate("console.log('before'); throw new Error('x')");
    // Only the start is compared, because the stack follows the message.
    EXPECT_THAT(*thrown.error, StartsWith("Error: x\n"));
    EXPECT_THAT(*thrown.error, HasSubstr("script.js"));
    EXPECT_EQ(thrown.output, "before\n");
    EXPECT_EQ(thrown.value, std::nullopt);

    // a deep stack shows five of its lines
    auto deep =
        evaluate("function f(n) { if (n == 0) throw new RangeError('deep'); f(n - 1) } f(20)");
    auto error = *deep.error;
    EXPECT_THAT(error, StartsWith("RangeError: deep\n"));
    // `f(20)` is 21 calls deep when it throws, more than is shown. One newline after the message
    // and four between the five stack lines make five.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 5) << error;

    // Code that does not parse is reported like a thrown error, not as a failed evaluation, so the
    // helper's own check still passes.
    EXPECT_THAT(*evaluate("1 +").error, StartsWith("SyntaxError"));
    EXPECT_THAT(*evaluate("function f() { f() } f()").error, HasSubstr("stack overflow"));
    EXPECT_THAT(*evaluate("missing + 1").error, StartsWith("ReferenceError"));
}

TEST(Sandbox, StopsAtTheDeadline) {
    struct Case {
        std::string code;
        std::string output;
    };
    // Loops in different places: plain code, inside a `try` whose `catch` must not swallow the
    // stop, in a job after an `await`, and inside the regular expression engine, where
    // backtracking takes the time and no script statement runs.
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
        // The lower bound catches a stop that comes too early; the upper one leaves room for a
        // slow machine and still fails if a loop escapes the deadline for long.
        EXPECT_GE(took, std::chrono::milliseconds(100)) << c.code;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.code;
    }
    // the configured timeout, in whole milliseconds
    Exec odd = limits();
    // Zero seconds and 50.9 million nanoseconds, which is 50.9 ms. The message cuts the fraction
    // off, so it says 50 and not 51.
    odd.timeout = {0, 50'900'000};
    EXPECT_EQ(evaluate("while (true) {}", "null", odd).error, "timed out after 50 ms");
}

// Appending to a string in place changes only the variable appended to: every other holder
// of the string (a variable, a key, a collection, the completion value) keeps what it had.
TEST(Sandbox, AppendingToAStringChangesOnlyTheVariable) {
    struct Case {
        std::string code;
        // A braced list becomes a JSON array, except that nlohmann reads a list made only of
        // two-element arrays starting with a string as an object. A new case of that shape needs
        // `nlohmann::json::array`.
        nlohmann::json value;
    };
    // The operand on the left is read before the right one is evaluated, so "x" survives the
    // `toString` that assigns "changed". In `s += s + i` the right side must see the old string:
    // "0", "001", "0010012", then the 15 digits expected. The mixed-width case counts 50 + 1 + 50
    // + 2 = 103 units, because the emoji is a surrogate pair.
    const Case cases[] = {
        {"let s = 'ab'; let t = s; s += 'c'; [s, t]", {"abc", "ab"}},
        {"let s = ''; for (let i = 0; i < 100; i++) s += 'x'; let t = s; s += 'y'; t += 'z'; "
         "[s.length, t.length, s.slice(-2), t.slice(-2)]",
         {101, 101, "xy", "xz"}},
        {"let s = ''; const parts = []; for (let i = 0; i < 4; i++) { s += 'p'; parts.push(s) } "
         "parts",
         {"p", "pp", "ppp", "pppp"}},
        {"let s = ''; for (let i = 0; i < 4; i++) s += s + i; s", "001001200100123"},
        {"let s = 'a'; s += null; s += undefined; s += true; s += 1.5; s += 7; s",
         "anullundefinedtrue1.57"},
        {"let s = 'x'; s += {toString() { s = 'changed'; return 'T' }}; s", "xT"},
        {"const c = 'a'; let e; try { c += 'b' } catch (x) { e = x.name } [c, e]",
         {"a", "TypeError"}},
        // 8-bit and 16-bit characters, in either order
        {"let s = ''; for (let i = 0; i < 50; i++) s += '\u00e9'; s += '\u20ac'; "
         "for (let i = 0; i < 50; i++) s += 'a'; s += '\\ud83d\\ude00'; "
         "[s.length, s.charCodeAt(49), s.charCodeAt(50), s.charCodeAt(51), s.slice(-3)]",
         {103, 0xe9, 0x20ac, 97, "a\U0001F600"}},
        // a string that became a property key stays the key
        {"let s = ''; for (let i = 0; i < 20; i++) s += 'k'; const o = {}; o[s] = 1; s += 'z'; "
         "[Object.keys(o)[0], o['k'.repeat(20)], o[s]]",
         {std::string(20, 'k'), 1, nullptr}},
        {"let s = ''; for (let i = 0; i < 20; i++) s += 'k'; const o = {}; o[s] = 1; delete o[s]; "
         "s += 'z'; o['k'.repeat(20)] = 2; [s, Object.keys(o)]",
         {std::string(20, 'k') + "z", {std::string(20, 'k')}}},
        {"const o = {['q'.repeat(20)]: 1}; let k = Object.keys(o)[0]; for (let i = 0; i < 5; i++) "
         "k += '!'; [Object.keys(o)[0], k, o['q'.repeat(20)]]",
         {std::string(20, 'q'), std::string(20, 'q') + "!!!!!", 1}},
        {"let s = ''; for (let i = 0; i < 30; i++) s += 'w'; const m = new Map([[s, 1]]); "
         "s += 'w'; [m.get('w'.repeat(30)), m.get(s) ?? null]",
         {1, nullptr}},
        // arguments, closures, `var` and the global object, an accessor on it
        {"function f(a) { for (let i = 0; i < 10; i++) a += i; return a } f('n')", "n0123456789"},
        {"let t = ''; const add = x => { t += x }; for (let i = 0; i < 3; i++) add('c' + i); t",
         "c0c1c2"},
        {"var v = ''; for (let i = 0; i < 40; i++) v += 'v'; [v.length, globalThis.v.length]",
         {40, 40}},
        {"Object.defineProperty(globalThis, 'g', {get() { return 'G' }, set(x) { globalThis.seen = "
         "x }}); g += 'h'; [g, seen]",
         {"G", "Gh"}},
        // the completion value of global code shares the string
        {"let r = ''; for (let i = 0; i < 3; i++) r += 'ab'", "ababab"},
        {"let r = ''; let kept; for (let i = 0; i < 3; i++) { r += 'ab'; kept = r } [r, kept]",
         {"ababab", "ababab"}},
    };
    for (const auto& c : cases) {
        auto evaluation = evaluate(c.code);
        EXPECT_EQ(evaluation.error, std::nullopt) << c.code;
        EXPECT_EQ(evaluation.value, c.value) << c.code;
    }
}

// Building a string piece by piece takes time in proportion to its length, wherever the
// variable lives: two million appends finish well inside the deadline.
TEST(Sandbox, AppendingToAStringTakesLinearTime) {
    // The loops differ in where the variable lives, how the append is written and how wide the
    // characters are, but they all end at the same length: 200,000 appends of ten characters, or
    // one euro sign and 1,999,999 letters, also make two million.
    const std::string loops[] = {
        "let s = ''; for (let i = 0; i < 2e6; i++) s += 'x'; s.length",
        "var s = ''; for (let i = 0; i < 2e6; i++) s = s + 'x'; s.length",
        "(() => { let s = ''; for (let i = 0; i < 2e6; i++) s += 'x'; return s.length })()",
        "(() => { let s = ''; const p = 'x'; for (let i = 0; i < 2e6; i++) s += p; return "
        "s.length })()",
        "(() => { let s = ''; const f = () => { s += 'x' }; for (let i = 0; i < 2e6; i++) f(); "
        "return s.length })()",
        "let s = ''; for (let i = 0; i < 2e5; i++) s += `${i % 10}.........`; s.length",
        "let s = '\u20ac'; for (let i = 0; i < 2e6 - 1; i++) s += 'x'; s.length",
    };
    for (const auto& code : loops) {
        auto evaluation = evaluate(code, "null", limits(5'000));
        // This is the time check as well, since a timeout would show up as an error. Copying the
        // whole string on each append would move about 2e12 characters over two million steps, far
        // too many for five seconds.
        EXPECT_EQ(evaluation.error, std::nullopt) << code;
        EXPECT_EQ(evaluation.value, 2'000'000) << code;
    }
}

// The room kept for appending counts against the memory limit; running out leaves the string
// as it was before the append that failed.
TEST(Sandbox, AppendingToAStringStaysUnderTheMemoryLimit) {
#ifdef __SANITIZE_ADDRESS__
    // The macro returns from the test, so nothing below it runs in such a build.
    GTEST_SKIP() << "under the address sanitizer's allocator these scripts run past their time "
                    "limit before they reach the memory limit";
#endif
    Exec small = limits();
    small.memory_limit = 16 << 20;
    // `n` goes up only after an append succeeds, so `whole` is true only if the failed one left
    // the length untouched. The script empties `s` before it builds the message and the result,
    // which need memory themselves. The two bounds say that more than 8 million characters fit,
    // yet fewer than the limit has bytes.
    auto grown = evaluate(
        "let s = ''; let n = 0; let whole, length, e; try { while (true) { s += "
        "'x'.repeat(1000); n++ } } catch (x) { whole = s.length == n * 1000; length = s.length; "
        "s = ''; e = String(x) } [e, whole, length > 8e6, length < 16 << 20]",
        "null", small);
    EXPECT_EQ(grown.error, std::nullopt);
    EXPECT_EQ(grown.value,
              nlohmann::json::parse(R"(["InternalError: out of memory", true, true, true])"));
    auto thrown = evaluate("let s = ''; while (true) s += 'x'.repeat(10000)", "null", small);
    // `value_or` turns a missing error into a failed match instead of a read of an empty optional.
    EXPECT_THAT(thrown.error.value_or(""), StartsWith("InternalError: out of memory"));
    // With the memory full to the last bytes, the error's own stack cannot be made: the
    // evaluation still ends with a report.
    auto full = evaluate(
        "let s = ''; let e = 'none'; try { for (let i = 0; i < 1e6; i++) s += 'x'.repeat(1000) "
        "} catch (x) { e = String(x) } [e, s.length].join(' ')",
        "null", small);
    // Either outcome will do, as it depends on the last free bytes whether the script can still
    // build its own string.
    EXPECT_TRUE(full.error || full.value);
}

TEST(Sandbox, NothingSurvivesAnEvaluation) {
    EXPECT_EQ(evaluate("globalThis.kept = 1; var v = 2; kept + v").value, 3);
    // `typeof` gives "undefined" for a name that does not exist, where reading the name would
    // throw. Both the property and the `var` of the evaluation before must be gone.
    EXPECT_EQ(evaluate("typeof kept + typeof v").value, "undefinedundefined");
}

TEST(Sandbox, OffersNoFileSystemNetworkTimersOrModules) {
    EXPECT_EQ(
        evaluate("[typeof std, typeof os, typeof setTimeout, typeof require, typeof fetch]").value,
        nlohmann::json::parse(R"(["undefined","undefined","undefined","undefined","undefined"])"));
    // The import must fail with an error that names the module.
    EXPECT_THAT(*evaluate("await import('os')").error, HasSubstr("os"));
}

}  // namespace
}  // namespace exec::sandbox
