#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/tools.hpp"

// The tab a tool call acts on. Choosing it may start the browser and open a tab; holding it
// for the call is the page handle's, which takes the chosen tab's number.
namespace browser::tools {

namespace tab {
struct Current {};
struct Number {
    TabNumber number;
};
struct New {};
}  // namespace tab

struct TabChoice : std::variant<tab::Current, tab::Number, tab::New> {
    using Current = tab::Current;
    using Number = tab::Number;
    using New = tab::New;
    using variant::variant;

    // The current tab without a number, else the numbered one.
    static TabChoice of(std::optional<TabNumber> number);
};

// A running browser, the number of the tab chosen in it, and the note about its start.
struct Chosen {
    std::shared_ptr<browser::Running> running;
    TabNumber tab{};
    std::optional<std::string> note;
};

// The held tab of a call and the note about the browser's start.
struct Acquired {
    page::Page page;
    std::optional<std::string> note;
};

// What a tool's run acts through.
struct Context {
    Browsers browsers;  // never empty: the tools exist only with a browser
    TabChoice tab;
    browser::Control control;

    // The browser, started when none runs, and the chosen tab, opened when the choice is a new
    // tab or the current one while there is none.
    std::expected<Chosen, std::string> choose() const;
    // The chosen tab of the browser that runs now; starts nothing and opens nothing. A new-tab
    // choice counts as the current tab.
    std::expected<Chosen, std::string> choose_running() const;
    // The chosen tab held for the call, made the browser's current tab.
    std::expected<Acquired, std::string> page() const;
    // The chosen tab of the running browser held for the call; the current tab stays.
    std::expected<page::Page, std::string> running_page() const;
};

// Makes the tab the browser's current tab.
void make_current(browser::Running& running, TabNumber tab);

}  // namespace browser::tools
