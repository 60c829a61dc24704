#include "extensions/browser/src/tools/snapshot.hpp"

#include <fmt/format.h>

#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/src/tools/paginate.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/schemas.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::snapshot {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;

constexpr auto format_kind = json::names<Format>("enum Format", "outline", "text", "html");

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::defaulted("format", &Parameters::format, format_kind),
    json::optional("scope", &Parameters::scope, json::text),
    json::optional("query", &Parameters::query, json::text),
    json::defaulted("interactive", &Parameters::interactive, parameters::lenient(json::flag)),
    json::defaulted("tab", &Parameters::tab, tab_kind),
    json::defaulted("offset", &Parameters::offset, parameters::lenient(parameters::size)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(parameters::size)));

constexpr std::string_view cut_note =
    "The outline is cut at its maximum length; narrow it with `scope`, `query`, or "
    "`interactive`.";

nlohmann::json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string details(const nlohmann::json& arguments) {
    std::string text;
    if (!arguments.is_object()) return text;
    auto tab = arguments.find("tab");
    if (tab != arguments.end() && tab->is_number_integer() &&
        (tab->is_number_unsigned() || tab->get<std::int64_t>() >= 0))
        text += fmt::format(" tab {}", tab->get<std::uint64_t>());
    auto query = arguments.find("query");
    auto scope = arguments.find("scope");
    if (query != arguments.end() && query->is_string()) {
        text += fmt::format(" for {}",
                            page::debug_string(title_part(query->get_ref<const std::string&>())));
    } else if (scope != arguments.end() && scope->is_string()) {
        text += fmt::format(" of {}", title_part(scope->get_ref<const std::string&>()));
    }
    auto format = arguments.find("format");
    if (format != arguments.end() && (*format == "text" || *format == "html"))
        text += fmt::format(" as {}", format->get_ref<const std::string&>());
    return text;
}

}  // namespace

extension_common::tool::Title title(const nlohmann::json& arguments) {
    core::Spans spans;
    if (auto text = details(arguments); !text.empty()) spans.push_back(core::Span::text(text));
    return {U'\u2263', "Snapshot", std::move(spans)};
}

std::vector<std::string> lines(const nlohmann::json& value) {
    std::vector<std::string> found;
    if (!value.is_string()) return found;
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            found.emplace_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        found.emplace_back(line);
        text.remove_prefix(end + 1);
    }
    return found;
}

Result run(const Browsers& browsers, const Parameters& p, const browser::Control& control,
           std::vector<std::string>& notes) {
    if (p.format != Format::Outline && (p.query || p.interactive))
        return std::unexpected(std::string("`query` and `interactive` only apply to the outline"));
    auto acquired = Context{browsers, TabChoice::of(p.tab), control}.page();
    if (!acquired) return std::unexpected(std::move(acquired).error());
    page::Page& page = acquired->page;
    if (auto loaded = page.loaded(); !loaded) return std::unexpected(std::move(loaded).error());
    auto place = page.tab([](state::Tab& tab) { return std::pair(tab.url, tab.title); });
    if (!place) return std::unexpected(std::move(place).error());

    page::Outline read;
    if (p.format == Format::Outline) {
        auto outline = page.outline({{"scope", or_null(p.scope)},
                                     {"query", or_null(p.query)},
                                     {"interactive", p.interactive}});
        if (!outline) return std::unexpected(std::move(outline).error());
        read = std::move(*outline);
    } else {
        auto value = page.script_until(p.format == Format::Text ? "text" : "html",
                                       nlohmann::json::array({{{"scope", or_null(p.scope)}}}),
                                       page::Clock::now() + std::chrono::seconds(10));
        if (!value) return std::unexpected(std::move(value).error());
        read.lines = lines(*value);
    }

    auto excerpt = paginate(read.lines, p.offset, p.limit);
    if (!excerpt) return std::unexpected(std::move(excerpt).error());
    notes.push_back(extension_common::view::count(excerpt->total, "line", "lines"));

    nlohmann::json result = {{"tab", page.number()},
                             {"url", place->first},
                             {"title", place->second},
                             {"offset", p.offset},
                             {"total", excerpt->total}};
    if (excerpt->more) result["nextOffset"] = excerpt->next_offset;
    if (read.truncated) result["note"] = cut_note;
    auto dialog = page.dialog();
    if (!dialog) return std::unexpected(std::move(dialog).error());
    if (*dialog) result["dialog"] = page::dialog_json(**dialog);
    if (acquired->note) result["browser"] = *acquired->note;

    std::string text = std::move(excerpt->text);
    if (text.empty()) text = p.query ? "(no element matches the query)" : "(the page is empty)";
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(result)});
    contents.emplace_back(core::session::Content::Text{std::move(text)});
    return contents;
}

core::extension::tool::ToolInfo Snapshot::info() const {
    nlohmann::json properties = {
        {"format",
         {{"type", "string"},
          {"enum", {"outline", "text", "html"}},
          {"default", "outline"},
          {"description", "The outline with refs, the text as the page shows it, or its HTML."}}},
        {"scope",
         {{"type", "string"},
          {"description",
           "Ref or CSS selector of the part of the page to read; defaults to the whole page."}}},
        {"query",
         {{"type", "string"},
          {"description",
           "Only the elements whose name, value, link, or text contains this, "
           "ignoring case, one per line."}}},
        {"interactive",
         {{"type", "boolean"},
          {"default", false},
          {"description",
           "Only the elements that can be acted on, such as links, buttons, and "
           "inputs, and headings, one per line."}}},
        {"tab", tab_schema()}};
    properties.update(parameters::line_paging_schema());
    nlohmann::json schema = {
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    return {"browser_snapshot",
            "Reads the page of a browser tab: its outline of elements with their refs, such as "
            "`e12`, that other browser tools act on, or its readable text or HTML. `query` finds "
            "elements by their name, value, or text, and `interactive` keeps only what can be "
            "acted on; pass `nextOffset` as `offset` to continue.",
            std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Snapshot::invoke(const nlohmann::json& arguments,
                                                                  const core::session::Session&) {
    return call(title(arguments), {},
                body("browser_snapshot", form, arguments,
                     [browsers = browsers_](const Parameters& p, const browser::Control& control,
                                            std::vector<std::string>& notes) {
                         return run(browsers, p, control, notes);
                     }));
}

}  // namespace browser::tools::snapshot
