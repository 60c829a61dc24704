#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/tools/eval.hpp"
#include "extensions/browser/src/tools/logs.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"
#include "extensions/browser/src/tools/tabs.hpp"

// The parameter records of browser_screenshot, browser_tabs, browser_logs and browser_eval, read
// by tools whose browser can never start: a record that reads fails later, and never as invalid.
namespace {

using core::extension::tool::Tool;
using nlohmann::json;

struct Case {
    std::string tool;
    json arguments;
    std::string failure;  // empty: the record reads
};

std::unique_ptr<Tool> tool_named(const std::string& name) {
    auto absent = ::browser::Browsers::with_options({.executable = "/nonexistent/chromium"});
    if (name == "eval") return std::make_unique<::browser::tools::eval::Eval>(absent);
    if (name == "tabs") return std::make_unique<::browser::tools::tabs::Tabs>(absent);
    if (name == "logs") return std::make_unique<::browser::tools::logs::Logs>(absent);
    return std::make_unique<::browser::tools::screenshot::Screenshot>(absent);
}

std::string failure_of(Tool& tool, const json& arguments) {
    auto task = tool.invoke(arguments, {});
    for (;;) {
        auto outcome = task->advance();
        if (!outcome) continue;
        if (const auto* failed = std::get_if<core::session::ToolOutcome::Failure>(&outcome->kind))
            return failed->message;
        return "";
    }
}

TEST(BrowserToolRecords, ReadTheirFieldsAndNameTheFirstProblem) {
    const std::string eval = "invalid browser_eval parameters: ";
    const std::string tabs = "invalid browser_tabs parameters: ";
    const std::string logs = "invalid browser_logs parameters: ";
    const std::string shot = "invalid browser_screenshot parameters: ";
    const Case cases[] = {
        {"eval", json::object(), eval + "missing field `script`"},
        {"eval", {{"script", nullptr}}, eval + "script: invalid type: null, expected a string"},
        {"eval",
         {{"script", "1"}, {"args", nullptr}},
         eval + "args: invalid type: null, expected a sequence"},
        {"eval",
         {{"script", "1"}, {"args", "[1]"}},
         eval + "args: invalid type: string \"[1]\", expected a sequence"},
        {"eval",
         {{"script", "1"}, {"timeoutMs", 1.5}},
         eval + "timeoutMs: invalid type: floating point `1.5`, expected u64"},
        {"eval",
         {{"script", "1"}, {"timeoutMs", -1}},
         eval + "timeoutMs: invalid value: integer `-1`, expected u64"},
        {"eval",
         {{"script", "1"}, {"zzz", 1}},
         eval + "zzz: unknown field `zzz`, expected one of `script`, `target`, `args`, `tab`, "
                "`timeoutMs`"},
        {"eval",
         {{"args", 1}, {"zzz", 1}},
         eval + "args: invalid type: integer `1`, expected a sequence"},
        {"eval",
         {{"zzz", 1}},
         eval + "zzz: unknown field `zzz`, expected one of `script`, `target`, "
                "`args`, `tab`, `timeoutMs`"},
        {"eval", {{"script", "1"}, {"timeoutMs", 0}}, "timeoutMs must be between 1 and 120000"},
        {"eval",
         {{"script", "1"}, {"timeoutMs", 200000}},
         "timeoutMs must be between 1 and 120000"},
        {"eval", {{"script", " \n\t "}, {"timeoutMs", "5000"}}, "script cannot be empty"},
        {"eval", json::array({" "}), "script cannot be empty"},
        {"eval", "script", eval + "invalid type: string \"script\", expected struct Parameters"},
        {"tabs", json::object(), ""},
        {"tabs",
         {{"action", "closebrowser"}},
         tabs + "action: unknown variant `closebrowser`, expected one of `list`, `select`, "
                "`close`, `closeBrowser`"},
        {"tabs", {{"action", {{"closeBrowser", nullptr}}}}, ""},
        {"tabs",
         {{"action", {{"list", nullptr}, {"close", nullptr}}}},
         tabs + "action: invalid value: map, expected map with a single key"},
        {"tabs",
         {{"action", 3}},
         tabs + "action: invalid type: integer `3`, expected string or map"},
        {"tabs", {{"tab", "two"}}, tabs + "tab: invalid type: string \"two\", expected u32"},
        {"tabs",
         {{"tab", 5000000000}},
         tabs + "tab: invalid value: integer `5000000000`, expected u32"},
        {"tabs",
         {{"window", 1}},
         tabs + "window: unknown field `window`, expected `action` or `tab`"},
        {"tabs",
         {{"action", "close"}, {"tab", "2"}},
         "the browser is not running; open a page with browser_navigate first"},
        {"logs", json::object(),
         "the browser is not running; open a page with browser_navigate first"},
        {"logs",
         {{"level", "warn"}},
         logs + "level: unknown variant `warn`, expected one of `debug`, `info`, `warning`, "
                "`error`"},
        {"logs",
         {{"kind", "page"}},
         logs + "kind: unknown variant `page`, expected `console` or `network`"},
        {"logs",
         {{"grep", "x"}},
         logs + "grep: unknown field `grep`, expected one of `kind`, `level`, `filter`, `failed`, "
                "`since`, `limit`, `request`, `tab`"},
        {"logs",
         {{"failed", "yes"}},
         logs + "failed: invalid type: string \"yes\", expected a boolean"},
        {"logs", {{"since", -3}}, logs + "since: invalid value: integer `-3`, expected u64"},
        {"logs",
         {{"limit", 2.0}},
         logs + "limit: invalid type: floating point `2.0`, expected usize"},
        {"logs", {{"limit", 0}}, "limit must be between 1 and 1000"},
        {"logs", {{"limit", 1001}, {"request", "1.1"}}, "limit must be between 1 and 1000"},
        {"logs",
         {{"limit", "5"}},
         "the browser is not running; open a page with browser_navigate first"},
        {"screenshot",
         {{"maxSize", 5000000000}},
         shot + "maxSize: invalid value: integer `5000000000`, expected u32"},
        {"screenshot",
         {{"fullPage", "yes"}},
         shot + "fullPage: invalid type: string \"yes\", expected a boolean"},
        {"screenshot",
         {{"region", {{"x", 0}, {"y", 0}, {"width", 1}}}},
         shot + "region: missing field `height`"},
        {"screenshot",
         {{"region", "[0, 0, 1, 1]"}},
         shot + "region: invalid type: string \"[0, 0, 1, 1]\", expected struct Region"},
        {"screenshot",
         {{"region", {{"x", "one"}, {"y", 0}, {"width", 1}, {"height", 1}}}},
         shot + "region.x: invalid type: string \"one\", expected f64"},
        {"screenshot",
         {{"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"z", 0}}}},
         shot + "region.z: unknown field `z`, expected one of `x`, `y`, `width`, `height`"},
        {"screenshot",
         {{"zoom", 2}},
         shot +
             "zoom: unknown field `zoom`, expected one of `target`, `fullPage`, `region`, `grid`, "
             "`labels`, `maxSize`, `saveTo`, `tab`"},
        {"screenshot", {{"maxSize", 50}}, "maxSize must be between 200 and 4096"},
        {"screenshot", {{"region", nullptr}, {"fullPage", " true "}, {"tab", nullptr}}, ""},
        {"screenshot",
         {{"region", {{"x", "0.25"}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}}, {"tab", "3"}},
         ""},
    };
    for (const auto& [name, arguments, failure] : cases) {
        auto tool = tool_named(name);
        auto got = failure_of(*tool, arguments);
        if (failure.empty())
            EXPECT_FALSE(got.starts_with("invalid "))
                << name << " " << arguments.dump() << ": " << got;
        else
            EXPECT_EQ(got, failure) << name << " " << arguments.dump();
    }
}

}  // namespace
