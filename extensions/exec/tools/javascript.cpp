/*
 * Runs the script of a tool call in the sandbox and turns the evaluation into a JSON report and
 * into rows for display. `invoke` draws the code from the raw arguments first, then hands over a
 * work function that calls `execute` and adds the rows of the report. `execute` parses the
 * arguments, settles the timeout and builds the report. `report_rows` reads that report back by
 * key, so a key renamed in `report` must be renamed there too. A call that cannot run ends as a
 * failure, while a script that throws still gives an output, with `success` false.
 */
#include "extensions/exec/tools/javascript.hpp"

#include <utility>

#include <fmt/core.h>

#include "core/json/any.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/exec/lines.hpp"
#include "extensions/exec/sandbox.hpp"

namespace exec::tools::javascript {

namespace json = core::json;
namespace view = extension_common::view;
using core::session::Content;
using core::session::ToolOutcome;

namespace {

constexpr std::string_view name = "exec_js";
constexpr std::size_t code_rows = 8;
constexpr std::size_t error_rows = 2;
constexpr std::size_t output_rows = 4;
constexpr std::size_t row_characters = 200;

// The keys here must agree with the schema in `info`, which is written out separately.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("code", &Parameters::code, json::text),
    json::defaulted("input", &Parameters::input, json::any),
    json::defaulted("timeoutMs", &Parameters::timeout_ms,
                    extension_common::parameters::lenient_optional(json::u64)));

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

view::Row row(std::string text, core::Style style) {
    return {core::Span::text(std::move(text), style)};
}

// The first `limit` lines of `text` as rows, then the row for the lines left out.
void add_lines(std::vector<view::Row>& rows, const std::vector<std::string_view>& all,
               std::size_t limit, core::Style style) {
    for (std::size_t i = 0; i < all.size() && i < limit; ++i)
        rows.push_back(row(row_text(all[i]), style));
    // `more` gives nothing when all lines fitted, so a short text gets no extra row.
    if (auto left_out = more(all.size(), limit)) rows.push_back(std::move(*left_out));
}

// The code of the call, without the blank lines around it.
std::vector<view::Row> preview(const nlohmann::json& arguments) {
    // Runs before the arguments are parsed, so it has to accept any JSON: without a string under
    // `code` there are simply no rows.
    std::vector<view::Row> rows;
    if (!arguments.is_object()) return rows;
    auto code = arguments.find("code");
    if (code == arguments.end() || !code->is_string()) return rows;
    auto all = lines(code->get_ref<const std::string&>());
    auto first = all.begin();
    auto last = all.end();
    // If all lines are blank, `first` reaches `last` here and the loop below stops at once, which
    // leaves nothing to show.
    while (first != last && core::text::is_blank(*first))
        ++first;
    while (last != first && core::text::is_blank(*(last - 1)))
        --last;
    std::vector<std::string_view> kept(first, last);
    for (std::size_t i = 0; i < kept.size() && i < code_rows; ++i)
        rows.push_back({core::Span::Code{core::Style{}, "javascript", row_text(kept[i])}});
    // Counted after the trimming: 12 lines between blank ones give eight rows and "… 4 more
    // lines".
    if (auto left_out = more(kept.size(), code_rows)) rows.push_back(std::move(*left_out));
    return rows;
}

nlohmann::json report(const sandbox::Evaluation& evaluation) {
    nlohmann::json report = nlohmann::json::object();
    // The key is absent when the script had no value, which keeps that apart from a script whose
    // value is null.
    if (evaluation.value) report["result"] = *evaluation.value;
    report["output"] = evaluation.output;
    if (evaluation.output_truncated) report["outputTruncated"] = true;
    if (evaluation.error) report["error"] = *evaluation.error;
    report["success"] = !evaluation.error.has_value();
    report["timedOut"] = evaluation.timed_out;
    return report;
}

}  // namespace

// The schema's maximum is the constant that `execute` enforces, and its default is the configured
// timeout that applies when the call names none.
core::extension::tool::ToolInfo JavaScript::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {
             {"code", {{"type", "string"}, {"description", "JavaScript script to run."}}},
             {"input",
              {{"description", "JSON value that the script reads as the global `input`."}}},
             {"timeoutMs",
              {{"type", "integer"},
               {"minimum", 1},
               {"maximum", max_timeout_ms},
               {"default", limits_.timeout.millis()},
               {"description", "Timeout in milliseconds."}}},
         }},
        {"required", {"code"}},
        {"additionalProperties", false},
    };
    return {std::string(name),
            "Runs JavaScript in a sandbox without file system or network access to compute, "
            "parse, or transform data, and returns the value of its last expression, top-level "
            "`await` included, and its `console` output.",
            std::move(schema)};
}

std::unique_ptr<core::extension::tool::ToolTask> JavaScript::invoke(const nlohmann::json& arguments,
                                                                    const core::session::Session&) {
    auto title = extension_common::tool::Title::from_text(U'λ', "Run JavaScript");
    auto rows = preview(arguments);
    // Copies the rows, and must come before the lambda below moves them away.
    view::Details details{{}, rows};
    // Holds its own copies of the tool and the arguments, so it does not depend on references that
    // end with this call. The rows are moved out at the end, so it is good for one run.
    auto work = [tool = *this, arguments, rows = std::move(rows)]() mutable {
        auto outcome = tool.execute(arguments);
        if (!outcome)
            return std::pair{ToolOutcome(ToolOutcome::Failure{outcome.error().message()}),
                             view::Details{{}, std::move(rows)}};
        // The rows must be taken before the report is moved into the output below.
        for (auto& summary : report_rows(*outcome))
            rows.push_back(std::move(summary));
        return std::pair{
            ToolOutcome(ToolOutcome::Output{{Content(Content::Json{std::move(*outcome)})}}),
            view::Details{{}, std::move(rows)}};
    };
    return extension_common::tool::detailed(std::move(title), std::move(details), std::move(work));
}

core::Result<nlohmann::json> JavaScript::execute(const nlohmann::json& arguments) const {
    auto parameters = TRY(extension_common::parameters::parse(name, form, arguments));
    // A copy, so a timeout given in one call does not carry over to the next.
    Exec limits = limits_;
    if (parameters.timeout_ms) {
        // Values out of range are refused, not clamped: 1 and 60000 pass, 0 and 60001 fail before
        // any code runs.
        if (*parameters.timeout_ms == 0 || *parameters.timeout_ms > max_timeout_ms)
            return core::fail(fmt::format("timeoutMs must be between 1 and {}", max_timeout_ms));
        limits.timeout = core::Duration::from_millis(*parameters.timeout_ms);
    }
    auto evaluation = TRY(sandbox::evaluate(parameters.code, parameters.input, limits));
    return report(evaluation);
}

std::vector<view::Row> report_rows(const nlohmann::json& report) {
    std::vector<view::Row> rows;
    if (auto result = report.find("result"); result != report.end())
        rows.push_back(
            row("→ " + row_text(json::write_text(json::any, *result).value_or("")), dim()));
    if (auto error = report.find("error"); error != report.end() && error->is_string())
        add_lines(rows, lines(error->get_ref<const std::string&>()), error_rows, red());
    auto output = report.find("output");
    std::string_view text;
    if (output != report.end() && output->is_string()) text = output->get_ref<const std::string&>();
    add_lines(rows, lines(text), output_rows, dim());
    return rows;
}

std::string row_text(std::string_view line) {
    std::string shortened = view::shorten(line, row_characters);
    std::string text;
    text.reserve(shortened.size());
    for (std::size_t i = 0; i < shortened.size(); ++i) {
        auto byte = static_cast<unsigned char>(shortened[i]);
        if (byte == '\t') {
            text += "  ";
        } else if (byte < 0x20 || byte == 0x7F) {
            // a control character of ASCII
        } else if (byte == 0xC2 && i + 1 < shortened.size() &&
                   static_cast<unsigned char>(shortened[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(shortened[i + 1]) >= 0x80) {
            // Skips the second byte as well, which would otherwise be left as a stray continuation
            // byte.
            ++i;  // U+0080 to U+009F
        } else {
            text += shortened[i];
        }
    }
    return text;
}

std::optional<view::Row> more(std::size_t total, std::size_t shown) {
    // Also keeps the unsigned subtraction below from wrapping around.
    if (shown >= total) return std::nullopt;
    return row("… " + view::count(total - shown, "more line", "more lines"), dim());
}

}  // namespace exec::tools::javascript
