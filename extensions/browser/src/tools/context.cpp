#include "extensions/browser/src/tools/context.hpp"

#include <chrono>

namespace browser::tools {

namespace {

constexpr auto open_limit = std::chrono::seconds(30);

std::optional<TabNumber> current(browser::Running& running) {
    auto state = running.state->lock();
    return state->current;
}

}  // namespace

TabChoice TabChoice::of(std::optional<TabNumber> number) {
    if (number) return Number{*number};
    return Current{};
}

std::expected<Chosen, std::string> Context::choose() const {
    auto started = browsers.shared()->browser(control);
    if (!started) return std::unexpected(std::move(started).error());
    Chosen chosen{std::move(started->running), 0, std::move(started->note)};
    std::optional<TabNumber> number;
    if (const auto* numbered = std::get_if<tab::Number>(&tab)) number = numbered->number;
    if (std::holds_alternative<tab::Current>(tab)) number = current(*chosen.running);
    if (!number) {
        // A tab that opens quickly would otherwise be returned before the flag is looked at.
        if (control.cancelled()) return std::unexpected(browser::interrupted());
        auto opened = chosen.running->open_tab(browser::Clock::now() + open_limit, control);
        if (!opened) return std::unexpected(std::move(opened).error());
        number = *opened;
    }
    chosen.tab = *number;
    return chosen;
}

std::expected<Chosen, std::string> Context::choose_running() const {
    auto running = browsers.shared() ? browsers.shared()->current() : nullptr;
    if (!running)
        return std::unexpected(
            "the browser is not running; open a page with browser_navigate first");
    std::optional<TabNumber> number = current(*running);
    if (const auto* numbered = std::get_if<tab::Number>(&tab)) number = numbered->number;
    if (!number)
        return std::unexpected("the browser has no tab; open a page with browser_navigate");
    return Chosen{std::move(running), *number, std::nullopt};
}

std::expected<Acquired, std::string> Context::page() const {
    auto chosen = choose();
    if (!chosen) return std::unexpected(std::move(chosen).error());
    auto held = page::Page::acquire(chosen->running, chosen->tab, control);
    if (!held) return std::unexpected(std::move(held).error());
    make_current(*chosen->running, chosen->tab);
    return Acquired{std::move(*held), std::move(chosen->note)};
}

std::expected<page::Page, std::string> Context::running_page() const {
    auto chosen = choose_running();
    if (!chosen) return std::unexpected(std::move(chosen).error());
    return page::Page::acquire(chosen->running, chosen->tab, control);
}

void make_current(browser::Running& running, TabNumber tab) {
    auto state = running.state->lock();
    state->current = tab;
}

}  // namespace browser::tools
