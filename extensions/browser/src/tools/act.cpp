#include "extensions/browser/src/tools/act.hpp"

#include <fmt/format.h>

#include "core/deadline.hpp"
#include "core/json/any.hpp"
#include "core/result.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::act {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;

// What a step adds when the page did not acknowledge one of its input events in time: the event
// went out, so the step ran.
constexpr std::string_view unacknowledged =
    "sent, but the page did not acknowledge it in time; its effect is unknown";

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("actions", &Parameters::actions, json::list(json::any)),
    json::defaulted("tab", &Parameters::tab, tab_kind),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, parameters::lenient(json::u64)),
    json::defaulted("observe", &Parameters::observe, observe_kind));

// The steps read in order, or the first that is not one.
std::expected<std::vector<Step>, std::string> read_steps(const Parameters& p) {
    if (p.actions.empty() || p.actions.size() > step_limit)
        return std::unexpected(fmt::format("`actions` needs between 1 and {} steps", step_limit));
    if (p.timeoutMs < 1 || p.timeoutMs > timeout_limit)
        return std::unexpected(fmt::format("timeoutMs must be between 1 and {}", timeout_limit));
    std::vector<Step> steps;
    for (std::size_t i = 0; i < p.actions.size(); ++i) {
        auto step = read_step(p.actions[i]);
        if (!step)
            return std::unexpected(fmt::format("step {} is invalid: {}", i + 1, step.error()));
        steps.push_back(std::move(*step));
    }
    return steps;
}

}  // namespace

Result run(const Browsers& browsers, const Parameters& p,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::optional<std::size_t>& failed) {
    auto steps = TRY(read_steps(p));
    auto acquired = TRY((Context{browsers, TabChoice::of(p.tab), control}.page()));
    page::Page& page = acquired.page;
    std::optional<page::Outline> before;
    if (p.observe == Observe::Diff) {
        auto outline = page.outline(nlohmann::json::object());
        if (outline) before = std::move(*outline);
    }
    auto call_mark = TRY(page.mark());

    nlohmann::json result = nlohmann::json::object();
    std::size_t completed = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto until = core::deadline::after(page::Clock::now(), p.timeoutMs);
        auto step_mark = TRY(page.mark());
        auto done = perform(page, steps[i], workspace, until);
        if (page.take_unacknowledged() > 0 && done)
            done = fmt::format("{}{}", *done ? **done + "; " : std::string(), unacknowledged);
        if (!done) {
            failed = i;
            result["failed"] = {
                {"step", i + 1}, {"action", action_name(steps[i])}, {"error", done.error()}};
            break;
        }
        ++completed;
        if (*done) result[fmt::format("step{}", i + 1)] = **done;
        if (!std::holds_alternative<step::Dialog>(steps[i]) &&
            !std::holds_alternative<step::Wait>(steps[i]))
            TRY_VOID(page.follow(step_mark, until));
    }
    // Whether the page became quiet in time does not matter; only that it is still there.
    if (!failed) TRY_VOID(page.settle(page.running()->load_wait));

    result["completed"] = completed;
    auto changes = TRY(page.changes(call_mark, workspace));
    for (auto& [key, value] : changes.items())
        result[key] = std::move(value);
    if (acquired.note) result["browser"] = *acquired.note;
    auto seen = TRY(observe(page, p.observe, before, result));
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(result)});
    for (auto& content : seen)
        contents.push_back(std::move(content));
    return contents;
}

extension_common::tool::Title title(std::size_t steps) {
    return {U'\u27A4', "Act", {core::Span::text(" " + view::count(steps, "step", "steps"))}};
}

core::extension::tool::ToolInfo Act::info() const {
    using nlohmann::json;
    json target = {
        {"anyOf",
         {{{"type", "string"}},
          {{"type", "object"},
           {"properties",
            {{"x", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}},
             {"y", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}}}},
           {"required", {"x", "y"}}}}},
        {"description",
         "Ref from browser_snapshot such as `e12`, a CSS selector, `text=…` for the element with "
         "that text, or for click, hover, scroll, and drag a point {x, y} of fractions of the "
         "viewport, as a screenshot with `grid` shows them."}};
    json text = {{"type", "string"}};
    json step = {
        {"type", "object"},
        {"required", {"action"}},
        {"properties",
         {{"action",
           {{"type", "string"},
            {"enum",
             {"click", "fill", "type", "press", "select", "check", "hover", "scroll", "drag",
              "upload", "dialog", "wait"}},
            {"description",
             "click: `target`, `button`, `count` (2 for a double click), `modifiers`. fill: "
             "replaces the value of `target` with `text`. type: types `text` key by key into "
             "`target` or the focused element. press: a `key` such as `Enter` or "
             "`ControlOrMeta+A`, in `target` when given. select: options of a select `target` by "
             "their `values` or labels. check: sets the checkbox or radio `target` to `checked`. "
             "hover: `target`. scroll: the page or `target` in `direction` by `distance` pixels. "
             "drag: `target` to `to`. upload: files of the workspace at `paths` into the file "
             "input `target`. dialog: `accept` or dismiss the open dialog, with `text` for a "
             "prompt. wait: until `text` appears, `textGone` disappears, `target` is visible, the "
             "URL contains `url`, or `networkIdle`."}}},
          {"target", target},
          {"to",
           {{"anyOf", {{{"type", "string"}}, {{"type", "object"}}}},
            {"description", "Where a drag ends, as a target."}}},
          {"text", text},
          {"textGone", text},
          {"key", text},
          {"url", text},
          {"values", {{"type", "array"}, {"items", text}}},
          {"checked", {{"type", "boolean"}, {"default", true}}},
          {"button",
           {{"type", "string"}, {"enum", {"left", "right", "middle"}}, {"default", "left"}}},
          {"count", {{"type", "integer"}, {"minimum", 1}, {"maximum", 3}, {"default", 1}}},
          {"modifiers",
           {{"type", "array"},
            {"items",
             {{"type", "string"},
              {"enum", {"Shift", "Control", "Alt", "Meta", "ControlOrMeta"}}}}}},
          {"direction",
           {{"type", "string"}, {"enum", {"down", "up", "left", "right"}}, {"default", "down"}}},
          {"distance",
           {{"type", "number"},
            {"exclusiveMinimum", 0},
            {"description", "Pixels to scroll; defaults to most of the viewport."}}},
          {"paths",
           {{"type", "array"},
            {"items", text},
            {"description", "Files relative to the workspace."}}},
          {"accept", {{"type", "boolean"}}},
          {"networkIdle", {{"type", "boolean"}}}}}};
    json schema = {
        {"type", "object"},
        {"properties",
         {{"actions",
           {{"type", "array"},
            {"minItems", 1},
            {"maxItems", step_limit},
            {"description",
             "Steps to run in order, each an object with an `action` and its fields."},
            {"items", step}}},
          {"tab", tab_schema()},
          {"timeoutMs",
           timeout_schema(10000, "Time that every step may wait for its element or condition.")},
          {"observe", observe_schema(Observe::Diff)}}},
        {"required", {"actions"}},
        {"additionalProperties", false}};
    return {
        "browser_act",
        fmt::format(
            "Interacts with a page in the browser: runs up to {} steps in order, such as click, "
            "fill, type, press, select, check, hover, scroll, drag, upload, dialog, and wait, "
            "and returns what changed. Steps wait for their element to be ready; the call stops "
            "at the first step that fails and reports the page as it is.",
            step_limit),
        std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Act::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    std::vector<nlohmann::json> steps;
    if (auto found = arguments.find("actions");
        arguments.is_object() && found != arguments.end() && found->is_array())
        steps.assign(found->begin(), found->end());
    auto header = title(steps.size());
    auto rows = step_rows(steps, std::nullopt);
    return call(std::move(header), std::move(rows),
                [arguments, browsers = browsers_, workspace = workspace_of(session),
                 steps = std::move(steps)](const browser::Control& control) -> Done {
                    auto p = parameters::parse("browser_act", form, arguments);
                    if (!p) return Done{std::unexpected(p.error().message())};
                    std::optional<std::size_t> failed;
                    Result result = run(browsers, *p, workspace, control, failed);
                    if (!failed) return Done{std::move(result)};
                    return Done{std::move(result), {}, step_rows(steps, failed), true};
                });
}

}  // namespace browser::tools::act
