#include "extensions/browser/src/tools/logs.hpp"

#include <span>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::logs {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;

constexpr auto kind_kind = json::names<Kind>("enum Kind", "console", "network");
constexpr auto level_kind =
    json::names<LevelName>("enum LevelName", "debug", "info", "warning", "error");

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::defaulted("kind", &Parameters::kind, kind_kind),
    json::defaulted("level", &Parameters::level, level_kind),
    json::optional("filter", &Parameters::filter, json::text),
    json::defaulted("failed", &Parameters::failed, parameters::lenient(json::flag)),
    json::defaulted("since", &Parameters::since, parameters::lenient(json::u64)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(parameters::size)),
    json::optional("request", &Parameters::request, json::text),
    json::defaulted("tab", &Parameters::tab, tab_kind));

constexpr std::size_t body_limit = 50000;

bool failed(const state::Request& request) {
    return request.error || (request.status && *request.status >= 400);
}

// The last `limit` items as their JSON array, and how many there were.
template <class T>
nlohmann::json last(const std::vector<const T*>& kept, std::uint64_t limit) {
    std::vector<T> shown;
    auto skip = kept.size() > limit ? kept.size() - limit : 0;
    for (std::size_t i = skip; i < kept.size(); ++i)
        shown.push_back(*kept[i]);
    return nlohmann::json::parse(state::render(std::span<const T>(shown)));
}

struct Listed {
    nlohmann::json rows;
    std::size_t total = 0;
};

Listed network(const state::Tab& tab, const Parameters& p, std::uint64_t cursor,
               const std::optional<std::string>& filter, std::vector<std::string>& notes) {
    std::vector<const state::Request*> kept;
    for (const auto& request : tab.requests)
        if (request.sequence > p.since && request.sequence <= cursor &&
            matches(request.url, filter) && (!p.failed || failed(request)))
            kept.push_back(&request);
    std::size_t failures = std::ranges::count_if(kept, [](const auto* r) { return failed(*r); });
    notes.push_back(fmt::format("{} failed", failures));
    notes.push_back(view::count(kept.size(), "request", "requests"));
    return {last(kept, p.limit), kept.size()};
}

Listed console(const state::Tab& tab, const Parameters& p, std::uint64_t cursor,
               const std::optional<std::string>& filter, std::vector<std::string>& notes) {
    std::vector<const state::Entry*> kept;
    for (const auto& entry : tab.entries)
        if (entry.sequence > p.since && entry.sequence <= cursor &&
            static_cast<int>(entry.level) >= static_cast<int>(p.level) &&
            (matches(entry.text, filter) || (entry.location && matches(*entry.location, filter))))
            kept.push_back(&entry);
    std::size_t errors = std::ranges::count_if(
        kept, [](const auto* entry) { return entry->level == state::Level::Error; });
    notes.push_back(view::count(errors, "error", "errors"));
    notes.push_back(view::count(kept.size(), "message", "messages"));
    return {last(kept, p.limit), kept.size()};
}

// The request's details without its bodies, and whether it finished without an error.
std::optional<std::pair<nlohmann::json, bool>> details(state::Tab& tab, std::string_view id) {
    const state::Request* found = tab.request(id);
    if (!found) return std::nullopt;
    const auto& r = *found;
    nlohmann::json object = {{"id", r.id},
                             {"method", r.method},
                             {"url", r.url},
                             {"type", r.resource_type},
                             {"requestHeaders", r.request_headers}};
    if (r.post_data) object["requestBody"] = view::shorten(*r.post_data, body_limit);
    if (r.status) {
        object["status"] = *r.status;
        object["statusText"] = r.status_text;
        object["responseHeaders"] = r.response_headers;
    }
    if (r.mime_type) object["mimeType"] = *r.mime_type;
    if (r.error) object["error"] = *r.error;
    return std::pair(std::move(object), r.finished && !r.error);
}

Result one_request(page::Page& page, const std::string& id, std::vector<std::string>& notes) {
    auto found = page.tab([&](state::Tab& tab) { return details(tab, id); });
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found)
        return std::unexpected(
            fmt::format("tab {} has no request `{}`; list the requests with kind `network`",
                        page.number(), id));
    auto& [object, complete] = **found;
    if (auto status = object.find("status"); status != object.end() && status->is_number_unsigned())
        notes.push_back(std::to_string(status->get<std::uint64_t>()));
    if (complete) {
        auto body = page.call("Network.getResponseBody", {{"requestId", id}});
        if (!body) {
            object["responseBodyError"] = body.error();
        } else {
            auto text = body->value("body", nlohmann::json());
            if (body->value("base64Encoded", false) == true) {
                auto length = text.is_string() ? text.get_ref<const std::string&>().size() : 0;
                object["responseBody"] = fmt::format("(binary, {} base64 characters)", length);
            } else {
                object["responseBody"] = view::shorten(
                    text.is_string() ? text.get_ref<const std::string&>() : "", body_limit);
            }
        }
    }
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(object)});
    return contents;
}

}  // namespace

std::string lowered(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool matches(std::string_view text, const std::optional<std::string>& lowered_filter) {
    if (!lowered_filter) return true;
    return lowered(text).find(*lowered_filter) != std::string::npos;
}

extension_common::tool::Title title(const nlohmann::json& arguments) {
    std::string of_tab;
    std::optional<std::string> request;
    bool network = false;
    if (arguments.is_object()) {
        auto tab = arguments.find("tab");
        if (tab != arguments.end() && tab->is_number_integer() &&
            (tab->is_number_unsigned() || tab->get<std::int64_t>() >= 0))
            of_tab = fmt::format(" of tab {}", tab->get<std::uint64_t>());
        if (auto id = arguments.find("request"); id != arguments.end() && id->is_string())
            request = id->get<std::string>();
        if (auto kind = arguments.find("kind"); kind != arguments.end() && *kind == "network")
            network = true;
    }
    if (request)
        return extension_common::tool::Title::from_text(
            U'\u2630', fmt::format("Request {}{}", *request, of_tab));
    return {U'\u2630', network ? "Network" : "Console", {core::Span::text(std::move(of_tab))}};
}

Result run(const Browsers& browsers, const Parameters& p, const browser::Control& control,
           std::vector<std::string>& notes) {
    if (p.limit == 0 || p.limit > limit_bound)
        return std::unexpected(fmt::format("limit must be between 1 and {}", limit_bound));
    auto page = Context{browsers, TabChoice::of(p.tab), control}.running_page();
    if (!page) return std::unexpected(std::move(page).error());
    if (p.request) return one_request(*page, *p.request, notes);

    std::optional<std::string> filter;
    if (p.filter) filter = lowered(*p.filter);
    std::uint64_t cursor = 0;
    {
        auto state = page->running()->state->lock();
        cursor = state->sequence;
    }
    auto listed = page->tab([&](state::Tab& tab) {
        return p.kind == Kind::Network ? network(tab, p, cursor, filter, notes)
                                       : console(tab, p, cursor, filter, notes);
    });
    if (!listed) return std::unexpected(std::move(listed).error());
    nlohmann::json result = {
        {"tab", page->number()}, {"entries", std::move(listed->rows)}, {"cursor", cursor}};
    if (listed->total > p.limit)
        result["note"] =
            fmt::format("Showing the last {} of {} entries; narrow them with `filter` or `since`.",
                        p.limit, listed->total);
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(result)});
    return contents;
}

core::extension::tool::ToolInfo Logs::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"kind",
           {{"type", "string"},
            {"enum", {"console", "network"}},
            {"default", "console"},
            {"description", "Console messages or network requests."}}},
          {"level",
           {{"type", "string"},
            {"enum", {"debug", "info", "warning", "error"}},
            {"default", "info"},
            {"description", "Lowest level of the console messages to return."}}},
          {"filter",
           {{"type", "string"},
            {"description", "Only entries whose text or URL contains this, ignoring case."}}},
          {"failed",
           {{"type", "boolean"},
            {"default", false},
            {"description", "Only requests that failed or have a status of 400 or more."}}},
          {"since",
           {{"type", "integer"},
            {"minimum", 0},
            {"default", 0},
            {"description", "Cursor of an earlier call; only later entries are returned."}}},
          {"limit",
           {{"type", "integer"},
            {"minimum", 1},
            {"maximum", limit_bound},
            {"default", 100},
            {"description", "Maximum number of entries, the latest ones."}}},
          {"request",
           {{"type", "string"},
            {"description",
             "ID of a request, as a network list returns it, to return with its "
             "headers and body."}}},
          {"tab", tab_schema()}}},
        {"additionalProperties", false}};
    return {"browser_logs",
            "Returns the console messages and uncaught errors, or the network requests with their "
            "statuses, of a browser tab since a cursor, or one request with its headers and body, "
            "to debug a page. Pass the returned `cursor` as `since` to read only what is new.",
            std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Logs::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    return call(title(arguments), {},
                body("browser_logs", form, arguments,
                     [browsers = browsers_](const Parameters& p, const browser::Control& control,
                                            std::vector<std::string>& notes) {
                         return run(browsers, p, control, notes);
                     }));
}

}  // namespace browser::tools::logs
