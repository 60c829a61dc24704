#include "extensions/browser/src/tools/eval.hpp"

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/src/style.hpp"

namespace browser::tools::eval {

namespace {

namespace style = extension_common::style;

namespace json = core::json;
namespace parameters = extension_common::parameters;

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("script", &Parameters::script, json::text),
    json::optional("target", &Parameters::target, json::text),
    json::defaulted("args", &Parameters::args, json::list(json::any)),
    json::defaulted("tab", &Parameters::tab, tab_kind),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, parameters::lenient(json::u64)));

constexpr std::size_t preview_lines = 6;
constexpr std::size_t row_width = 160;

std::string compact(const nlohmann::json& value) {
    json::Writer writer;
    writer.value(value);
    // Values that came from the browser's JSON always write back.
    return std::move(writer).finish().value_or("null");
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char byte : text)
        count += !is_continuation(byte);
    return count;
}

// The first `n` characters of the text.
std::string_view first(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_continuation(text[at])) continue;
        if (seen == n) return text.substr(0, at);
        ++seen;
    }
    return text;
}

// The line as a code row shows it: cut, tabs as two spaces, no control characters.
std::string code_line(std::string_view line) {
    std::string cut = view::shorten(line, row_width);
    std::string shown;
    std::string_view rest = cut;
    while (!rest.empty()) {
        auto c = static_cast<unsigned char>(rest.front());
        if (c == '\t') {
            shown += "  ";
        } else if (c < 32 || c == 127) {
        } else if (c == 0xC2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) >= 0x80 &&
                   static_cast<unsigned char>(rest[1]) <= 0x9F) {
            rest.remove_prefix(1);  // U+0080 to U+009F
        } else {
            shown += rest.front();
        }
        rest.remove_prefix(1);
    }
    return shown;
}

}  // namespace

extension_common::tool::Title title(const nlohmann::json& arguments) {
    std::string where;
    if (arguments.is_object()) {
        auto tab = arguments.find("tab");
        if (tab != arguments.end() && tab->is_number_integer() &&
            (tab->is_number_unsigned() || tab->get<std::int64_t>() >= 0))
            where = fmt::format(" in tab {}", tab->get<std::uint64_t>());
    }
    return {U'\u03bb', "Evaluate", {core::Span::text(std::move(where))}};
}

std::vector<view::Row> preview(const nlohmann::json& arguments) {
    std::vector<view::Row> rows;
    if (!arguments.is_object()) return rows;
    auto script = arguments.find("script");
    if (script == arguments.end() || !script->is_string()) return rows;
    std::vector<std::string_view> lines;
    std::string_view rest = core::text::trim(script->get_ref<const std::string&>());
    for (;;) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    for (std::size_t i = 0; i < lines.size() && i < preview_lines; ++i)
        rows.push_back({core::Span::Code{{}, "javascript", code_line(lines[i])}});
    if (lines.size() > preview_lines)
        rows.push_back(
            {core::Span::text(fmt::format("… {}", view::count(lines.size() - preview_lines,
                                                              "more line", "more lines")),
                              style::dim())});
    return rows;
}

std::optional<view::Row> result_row(const Result& result) {
    if (!result)
        return view::Row{
            core::Span::text(view::shorten(view::single_line(result.error()), row_width),
                             style::colored(core::Color::Red))};
    if (result->empty()) return std::nullopt;
    const auto* content = std::get_if<core::session::Content::Json>(&result->front().kind);
    if (!content) return std::nullopt;
    nlohmann::json value = content->value.is_object()
                               ? content->value.value("result", nlohmann::json())
                               : nlohmann::json();
    return view::Row{core::Span::text(
        view::single_line(view::shorten(fmt::format("→ {}", compact(value)), row_width)),
        style::dim())};
}

nlohmann::json value_of(const nlohmann::json& reply) {
    nlohmann::json result = reply.is_object() ? reply.value("result", nlohmann::json::object())
                                              : nlohmann::json::object();
    if (!result.is_object()) result = nlohmann::json::object();
    if (auto value = result.find("value"); value != result.end()) return *value;
    if (auto odd = result.find("unserializableValue"); odd != result.end() && odd->is_string())
        return *odd;
    if (result.value("type", nlohmann::json()) == "undefined") return nullptr;
    if (auto description = result.find("description");
        description != result.end() && description->is_string())
        return *description;
    return "(a value that cannot be returned as JSON)";
}

Result run(const Browsers& browsers, const Parameters& p, const browser::Control& control) {
    auto deadline = tools::deadline(p.timeoutMs);
    if (!deadline) return std::unexpected(std::move(deadline).error());
    if (core::text::trim(p.script).empty())
        return std::unexpected(std::string("script cannot be empty"));
    auto acquired = Context{browsers, TabChoice::of(p.tab), control}.page();
    if (!acquired) return std::unexpected(std::move(acquired).error());
    page::Page& page = acquired->page;

    std::optional<std::string> element;
    if (p.target) {
        auto found = page.main_world_element(*p.target, *deadline);
        if (!found) return std::unexpected(std::move(found).error());
        element = std::move(*found);
    }
    auto function = fmt::format("async function(element, args) {{\n{}\n}}", p.script);
    nlohmann::json args = p.args;
    std::string_view method = element ? "Runtime.callFunctionOn" : "Runtime.evaluate";
    nlohmann::json params = {
        {"awaitPromise", true}, {"returnByValue", true}, {"userGesture", true}};
    if (element) {
        params["functionDeclaration"] = function;
        params["objectId"] = *element;
        params["arguments"] = {{{"objectId", *element}}, {{"value", args}}};
    } else {
        params["expression"] = fmt::format("({})(null, {})", function, compact(args));
    }
    auto sent = page.call_unblocked(method, params, std::max(*deadline, page::Clock::now()));
    if (!sent) return std::unexpected(std::move(sent).error());
    const auto* reply = std::get_if<nlohmann::json>(&*sent);
    if (!reply)
        return std::unexpected(std::string(
            "a dialog opened while the script ran; handle it with a `dialog` step of browser_act"));
    if (reply->is_object() && reply->contains("exceptionDetails"))
        return std::unexpected(
            fmt::format("the script threw: {}", page::exception((*reply)["exceptionDetails"])));

    nlohmann::json value = value_of(*reply);
    std::string text = compact(value);
    std::size_t length = characters(text);
    nlohmann::json result = {{"tab", page.number()}, {"result", value}};
    if (length > result_limit) {
        result["result"] = std::string(first(text, result_limit));
        result["note"] = fmt::format(
            "The result had {} characters of JSON and was cut; return less of it.", length);
    }
    if (acquired->note) result["browser"] = *acquired->note;
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(result)});
    return contents;
}

core::extension::tool::ToolInfo Eval::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"script",
           {{"type", "string"},
            {"description", "Body of an async function, such as `return document.title;`."}}},
          {"target",
           {{"type", "string"},
            {"description",
             "Ref or CSS selector of an element that the script gets as `element`."}}},
          {"args",
           {{"type", "array"}, {"description", "JSON values that the script gets as `args`."}}},
          {"tab", tab_schema()},
          {"timeoutMs", timeout_schema(10000, "Time that the script may take.")}}},
        {"required", {"script"}},
        {"additionalProperties", false}};
    return {
        "browser_eval",
        "Runs JavaScript in the page of a browser tab and returns the JSON value of its result, "
        "awaited when it is a promise, for what no other browser tool can do, such as reading "
        "data that the outline does not show, cookies, or storage. The script is the body of a "
        "function of `element` and `args`, so it returns its result.",
        std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Eval::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    auto rows = preview(arguments);
    return call(
        title(arguments), rows,
        [arguments, rows, browsers = browsers_](const browser::Control& control) {
            auto parameters = extension_common::parameters::parse("browser_eval", form, arguments);
            Result result = parameters ? run(browsers, *parameters, control)
                                       : Result(std::unexpected(parameters.error().message()));
            Done done{std::move(result)};
            done.rows = rows;
            if (auto row = result_row(done.result)) done.rows.push_back(std::move(*row));
            return done;
        });
}

}  // namespace browser::tools::eval
