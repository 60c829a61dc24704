#include "extensions/browser/src/tools/tabs.hpp"

#include <chrono>

#include <fmt/format.h>

#include "extensions/browser/src/page.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::tabs {

namespace {

namespace json = core::json;
using namespace std::chrono_literals;

constexpr auto action_kind =
    json::names<Action>("enum Action", "list", "select", "close", "closeBrowser");

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::defaulted("action", &Parameters::action, action_kind),
    json::defaulted("tab", &Parameters::tab, tab_kind));

constexpr auto close_limit = 10s;
constexpr auto slice = 25ms;

std::optional<std::uint64_t> tab_argument(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto tab = arguments.find("tab");
    if (tab == arguments.end() || !tab->is_number_integer()) return std::nullopt;
    if (!tab->is_number_unsigned() && tab->get<std::int64_t>() < 0) return std::nullopt;
    return tab->get<std::uint64_t>();
}

Contents one(nlohmann::json value) {
    Contents contents;
    contents.emplace_back(core::session::Content::Json{std::move(value)});
    return contents;
}

nlohmann::json listed(browser::Running& running) {
    auto state = running.state->lock();
    return listing(running.label, *state);
}

Result select(browser::Running& running, const std::shared_ptr<browser::Running>& shared,
              std::optional<TabNumber> number, const browser::Control& control,
              std::vector<std::string>& notes) {
    if (!number) return std::unexpected(std::string("`select` needs a `tab`"));
    {
        auto state = running.state->lock();
        const state::Tab* tab = state->tab(*number);
        if (!tab) return std::unexpected(fmt::format("tab {} does not exist", *number));
        state->current = *number;
        notes.push_back(tab->title);
    }
    {
        auto page = page::Page::acquire(shared, *number, control);
        if (!page) return std::unexpected(std::move(page).error());
        (void)page->call("Page.bringToFront", nlohmann::json::object());
    }
    return one(listed(running));
}

Result close(browser::Running& running, std::optional<TabNumber> number,
             const browser::Control& control, std::vector<std::string>& notes) {
    std::string target;
    {
        auto state = running.state->lock();
        if (!number) number = state->current;
        if (!number) return std::unexpected(std::string("the browser has no tab"));
        const state::Tab* tab = state->tab(*number);
        if (!tab) return std::unexpected(fmt::format("tab {} does not exist", *number));
        target = tab->target_id;
    }
    auto closed = running.connection->call("Target.closeTarget", {{"targetId", target}});
    if (!closed) return std::unexpected(closed.error().render());
    auto deadline = browser::Clock::now() + close_limit;
    for (;;) {
        bool gone = running.state->wait(
            std::min(deadline, browser::Clock::now() + slice),
            [&](state::Inner& inner) -> std::optional<bool> {
                if (!inner.tab(*number)) return true;
                return std::nullopt;
            },
            false);
        if (gone) break;
        if (control.cancelled()) return std::unexpected(browser::interrupted());
        if (browser::Clock::now() >= deadline)
            return std::unexpected(fmt::format("the browser did not close tab {}", *number));
    }
    notes.push_back(fmt::format("closed tab {}", *number));
    return one(listed(running));
}

}  // namespace

extension_common::tool::Title title(const nlohmann::json& arguments) {
    auto tab = tab_argument(arguments);
    std::string action;
    if (arguments.is_object())
        if (auto found = arguments.find("action"); found != arguments.end() && found->is_string())
            action = found->get<std::string>();
    std::string text = "List tabs";
    if (action == "close")
        text = tab ? fmt::format("Close tab {}", *tab) : "Close the current tab";
    else if (action == "closeBrowser")
        text = "Close the browser";
    else if (action == "select" && tab)
        text = fmt::format("Select tab {}", *tab);
    return extension_common::tool::Title::from_text(U'\u29c9', text);
}

nlohmann::json listing(const std::string& label, const state::Inner& inner) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& tab : inner.tabs) {
        nlohmann::json row = {{"tab", tab.number}, {"url", tab.url}, {"title", tab.title}};
        if (inner.current == tab.number) row["current"] = true;
        if (tab.opener_id)
            for (const auto& opener : inner.tabs)
                if (opener.target_id == *tab.opener_id) row["openedBy"] = opener.number;
        if (tab.dialog) row["dialog"] = page::dialog_json(*tab.dialog);
        if (tab.crashed) row["crashed"] = true;
        rows.push_back(std::move(row));
    }
    return {{"browser", label}, {"tabs", std::move(rows)}};
}

Result run(const Browsers& browsers, const Parameters& p, const browser::Control& control,
           std::vector<std::string>& notes) {
    if (p.action == Action::CloseBrowser) {
        bool was = browsers.shared() && browsers.shared()->quit();
        return one({{"message", was ? "Closed the browser and deleted its profile."
                                    : "The browser was not running."}});
    }
    auto running = browsers.shared() ? browsers.shared()->current() : nullptr;
    if (!running) {
        if (p.action == Action::List)
            return one({{"message", "The browser is not running; browser_navigate starts it."},
                        {"tabs", nlohmann::json::array()}});
        return std::unexpected(
            std::string("the browser is not running; open a page with browser_navigate first"));
    }
    switch (p.action) {
        case Action::Select:
            return select(*running, running, p.tab, control, notes);
        case Action::Close:
            return close(*running, p.tab, control, notes);
        default: {
            auto listed_tabs = listed(*running);
            notes.push_back(view::count(listed_tabs["tabs"].size(), "tab", "tabs"));
            return one(std::move(listed_tabs));
        }
    }
}

core::extension::tool::ToolInfo Tabs::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"action",
           {{"type", "string"},
            {"enum", {"list", "select", "close", "closeBrowser"}},
            {"default", "list"},
            {"description", "What to do."}}},
          {"tab",
           {{"type", "integer"},
            {"minimum", 1},
            {"description", "Tab to select or close; closing defaults to the current tab."}}}}},
        {"additionalProperties", false}};
    return {"browser_tabs",
            "Lists the tabs of the browser, such as popups that a page opened, with their URLs and "
            "titles, makes one the current tab that the other browser tools act on, closes one, or "
            "closes the browser, which forgets every page and login.",
            std::move(schema), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Tabs::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    return call(title(arguments), {},
                body("browser_tabs", form, arguments,
                     [browsers = browsers_](const Parameters& p, const browser::Control& control,
                                            std::vector<std::string>& notes) {
                         return run(browsers, p, control, notes);
                     }));
}

}  // namespace browser::tools::tabs
