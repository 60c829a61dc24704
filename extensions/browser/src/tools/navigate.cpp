#include "extensions/browser/src/tools/navigate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::navigate {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
namespace view = extension_common::view;
using namespace std::chrono_literals;

constexpr auto tab_form = parameters::alternatives<Tab>("Tab", parameters::lenient(json::u32),
                                                        json::names<NewTab>("enum NewTab", "new"));

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("url", &Parameters::url, json::text),
    json::optional("history", &Parameters::history,
                   json::names<History>("enum History", "back", "forward", "reload")),
    json::optional("tab", &Parameters::tab, tab_form),
    json::defaulted("waitUntil", &Parameters::waitUntil,
                    json::names<WaitUntil>("enum WaitUntil", "commit", "domcontentloaded", "load",
                                           "networkidle")),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, parameters::lenient(json::u64)),
    json::defaulted("observe", &Parameters::observe, observe_kind));

constexpr std::string_view dialog_before =
    "A dialog opened before the page could navigate; accept or dismiss it with a `dialog` step of "
    "browser_act.";

std::string_view event_of(WaitUntil wait) {
    switch (wait) {
        case WaitUntil::Commit:
            return "commit";
        case WaitUntil::DomContentLoaded:
            return "DOMContentLoaded";
        case WaitUntil::Load:
        case WaitUntil::NetworkIdle:
            return "load";
    }
    return "load";
}

bool ascii_lower_equal(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

// The URL trimmed, or the message that it has no scheme.
std::expected<std::string, std::string> with_scheme(std::string_view given) {
    std::string url(core::text::trim(given));
    auto colon = url.find(':');
    std::string_view scheme =
        colon == std::string::npos ? std::string_view() : std::string_view(url).substr(0, colon);
    bool valid = !scheme.empty() && std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    });
    if (!valid)
        return std::unexpected(
            fmt::format("`{}` has no scheme; use a full URL such as https://{}", url, url));
    if (ascii_lower_equal(scheme, "localhost") || scheme.find('.') != std::string_view::npos)
        return std::unexpected(
            fmt::format("`{}` has no scheme; use a full URL such as http://{}", url, url));
    return url;
}

// Whether a dialog blocked the command.
std::expected<bool, std::string> blocked(page::Page& page, std::string_view method,
                                         const nlohmann::json& params,
                                         page::Clock::time_point deadline) {
    auto sent = page.call_unblocked(method, params, deadline);
    if (!sent) return std::unexpected(std::move(sent).error());
    return std::holds_alternative<page::DialogOpened>(*sent);
}

// Sends the step back or forward in the tab's history; whether a dialog blocked it.
std::expected<bool, std::string> step_history(page::Page& page, History history,
                                              page::Clock::time_point deadline) {
    auto listed = page.call("Page.getNavigationHistory", nlohmann::json::object());
    if (!listed) return std::unexpected(std::move(listed).error());
    auto index = listed->value("currentIndex", nlohmann::json());
    std::int64_t target = index.is_number_integer() ? index.get<std::int64_t>() : 0;
    target += history == History::Back ? -1 : 1;
    auto entries = listed->value("entries", nlohmann::json());
    if (!entries.is_array() || target < 0 || target >= std::int64_t(entries.size()))
        return std::unexpected(fmt::format("tab {} has no {} page in its history", page.number(),
                                           history == History::Back ? "earlier" : "later"));
    return blocked(page, "Page.navigateToHistoryEntry",
                   {{"entryId", entries[std::size_t(target)].value("id", nlohmann::json())}},
                   deadline);
}

std::size_t downloads_known(page::Page& page) {
    return page.running()->state->lock()->downloads.size();
}

}  // namespace

std::expected<Opened, std::string> open(page::Page& page, const std::string& url,
                                        std::size_t downloads, page::Clock::time_point deadline) {
    auto sent = page.call_unblocked("Page.navigate", {{"url", url}}, deadline);
    if (!sent) return std::unexpected(std::move(sent).error());
    const auto* reply = std::get_if<nlohmann::json>(&*sent);
    if (!reply) return Opened::Dialog;
    auto error = reply->value("errorText", nlohmann::json());
    if (error.is_string() && !error.get_ref<const std::string&>().empty()) {
        const auto& text = error.get_ref<const std::string&>();
        if (text.find("ERR_ABORTED") != std::string::npos) {
            bool began = page.running()->state->wait(
                std::min(page::Clock::now() + 2s, deadline),
                [&](state::Inner& inner) -> std::optional<bool> {
                    if (inner.downloads.size() > downloads) return true;
                    return std::nullopt;
                },
                false);
            if (began) return Opened::Started;
        }
        return std::unexpected(fmt::format("the browser could not open `{}`: {}", url, text));
    }
    auto loader = reply->find("loaderId");
    if (loader != reply->end() && loader->is_string()) return Opened::Started;
    return Opened::SameDocument;
}

std::expected<void, std::string> wait_downloads(page::Page& page, std::size_t downloads,
                                                page::Clock::time_point deadline,
                                                const browser::Control& control) {
    for (;;) {
        bool ended = page.running()->state->wait(
            std::min(page::Clock::now() + 25ms, deadline),
            [&](state::Inner& inner) -> std::optional<bool> {
                for (std::size_t i = downloads; i < inner.downloads.size(); ++i)
                    if (!inner.downloads[i].finished()) return std::nullopt;
                return true;
            },
            false);
        if (ended || page::Clock::now() >= deadline) return {};
        if (control.cancelled()) return std::unexpected(browser::interrupted());
    }
}

Result run(const Browsers& browsers, const Parameters& p,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::vector<std::string>& notes) {
    auto until = deadline(p.timeoutMs);
    if (!until) return std::unexpected(std::move(until).error());
    TabChoice choice = TabChoice::Current{};
    if (p.tab) {
        if (const auto* number = std::get_if<TabNumber>(&*p.tab))
            choice = TabChoice::Number{*number};
        else
            choice = TabChoice::New{};
    }
    if (p.url.has_value() == p.history.has_value())
        return std::unexpected(std::string("pass either `url` or `history`"));
    std::string url;
    if (p.url) {
        auto checked = with_scheme(*p.url);
        if (!checked) return std::unexpected(std::move(checked).error());
        url = std::move(*checked);
    }
    if (p.history && std::holds_alternative<TabChoice::New>(choice))
        return std::unexpected(std::string("a new tab has no history; pass a `url` to open in it"));

    auto acquired = Context{browsers, choice, control}.page();
    if (!acquired) return std::unexpected(std::move(acquired).error());
    page::Page& page = acquired->page;
    auto mark = page.mark();
    if (!mark) return std::unexpected(std::move(mark).error());
    std::size_t downloads = downloads_known(page);

    std::vector<std::string> run_notes;
    bool wait = true;
    if (p.url) {
        auto opened = open(page, url, downloads, *until);
        if (!opened) return std::unexpected(std::move(opened).error());
        wait = *opened == Opened::Started;
        if (*opened == Opened::Dialog) run_notes.emplace_back(dialog_before);
    } else {
        auto dialog = *p.history == History::Reload
                          ? blocked(page, "Page.reload", nlohmann::json::object(), *until)
                          : step_history(page, *p.history, *until);
        if (!dialog) return std::unexpected(std::move(dialog).error());
        if (*dialog) {
            wait = false;
            run_notes.emplace_back(dialog_before);
        }
    }

    if (wait) {
        auto reached = page.wait_navigation(*mark, event_of(p.waitUntil), *until);
        if (!reached) return std::unexpected(std::move(reached).error());
        switch (*reached) {
            case page::Navigation::Reached:
                if (p.waitUntil == WaitUntil::NetworkIdle) {
                    auto left = std::max<page::Clock::duration>(*until - page::Clock::now(), {});
                    auto settled = page.settle(left);
                    if (!settled) return std::unexpected(std::move(settled).error());
                    if (!*settled)
                        run_notes.emplace_back(
                            "Requests were still running when the timeout passed.");
                }
                break;
            case page::Navigation::Loading:
                run_notes.push_back(fmt::format(
                    "The page was still loading after {} ms; it may be incomplete.", p.timeoutMs));
                break;
            case page::Navigation::Download:
                if (auto waited = wait_downloads(page, downloads, *until, control); !waited)
                    return std::unexpected(std::move(waited).error());
                break;
            case page::Navigation::Dialog:
                break;
        }
    }

    auto report = page.changes(*mark, workspace);
    if (!report) return std::unexpected(std::move(report).error());
    nlohmann::json result = std::move(*report);
    auto status = result.value("status", nlohmann::json());
    notes.push_back(status.is_number_integer() && status.get<std::int64_t>() >= 0
                        ? std::to_string(status.get<std::int64_t>())
                        : std::string());
    auto title = result.value("title", nlohmann::json());
    notes.push_back(title.is_string() ? title.get<std::string>() : std::string());
    if (!run_notes.empty()) result["note"] = fmt::format("{}", fmt::join(run_notes, " "));
    if (acquired->note) result["browser"] = *acquired->note;

    bool only_downloads = result.contains("downloads") && !result.contains("navigated");
    auto seen = observe(page, only_downloads ? Observe::None : p.observe, std::nullopt, result);
    if (!seen) return std::unexpected(std::move(seen).error());
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(result)});
    for (auto& content : *seen)
        contents.push_back(std::move(content));
    return contents;
}

extension_common::tool::Title title(const nlohmann::json& arguments) {
    constexpr char32_t icon = U'\u2197';
    auto member = [&](std::string_view key) {
        if (!arguments.is_object()) return nlohmann::json();
        return arguments.value(key, nlohmann::json());
    };
    auto tab = member("tab");
    std::string suffix;
    if (tab.is_number()) suffix = fmt::format(" in tab {}", tab.dump());
    if (tab == "new") suffix = " in a new tab";
    core::Style dim;
    dim.dim = true;
    auto url = member("url");
    if (url.is_string())
        return {
            icon,
            "Open",
            {core::Span::text(" " + view::shorten(view::single_line(url.get<std::string>()), 80)),
             core::Span::text(suffix, dim)}};
    auto history = member("history");
    for (auto [name, text] : {std::pair{"back", "Back"}, std::pair{"forward", "Forward"},
                              std::pair{"reload", "Reload"}})
        if (history == name) return {icon, text, {core::Span::text(suffix, dim)}};
    return extension_common::tool::Title::from_text(icon, "Navigate the browser");
}

core::extension::tool::ToolInfo Navigate::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"url",
           {{"type", "string"},
            {"description", "URL to open, such as `http://localhost:3000/` or `file:///…`."}}},
          {"history",
           {{"type", "string"},
            {"enum", {"back", "forward", "reload"}},
            {"description", "Go back, forward, or reload instead of opening a URL."}}},
          {"tab",
           {{"anyOf",
             {{{"type", "integer"}, {"minimum", 1}}, {{"type", "string"}, {"enum", {"new"}}}}},
            {"description",
             "Tab to navigate, as browser_tabs lists them, or `new` to open a tab, "
             "which becomes the current one; defaults to the current tab."}}},
          {"waitUntil",
           {{"type", "string"},
            {"enum", {"commit", "domcontentloaded", "load", "networkidle"}},
            {"default", "load"},
            {"description",
             "How far the page must load; `networkidle` also waits until no "
             "request has run for a moment."}}},
          {"timeoutMs", timeout_schema(30000, "Time that the page may take to load.")},
          {"observe", observe_schema(Observe::Snapshot)}}},
        {"additionalProperties", false}};
    return {"browser_navigate",
            "Opens a URL in the browser, or goes back, forward, or reloads: waits for the page to "
            "load and returns its URL, title, and status with its outline, whose refs other "
            "browser tools act on. Opening a URL in `tab: \"new\"` keeps the current page.",
            std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Navigate::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    return call(title(arguments), {},
                body("browser_navigate", form, arguments,
                     [browsers = browsers_, workspace = workspace_of(session)](
                         const Parameters& p, const browser::Control& control,
                         std::vector<std::string>& notes) {
                         return run(browsers, p, workspace, control, notes);
                     }));
}

}  // namespace browser::tools::navigate
