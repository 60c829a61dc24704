#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/keys.hpp"
#include "extensions/browser/src/state.hpp"

// One tool call's exclusive handle on one tab: DevTools commands on the tab's session, the page
// script in an isolated world of the tab's document, and mouse and key input.
namespace browser::page {

using Clock = std::chrono::steady_clock;

// The page script: one function expression of the first ref number, evaluated as "({})({})".
extern const std::string_view script;

namespace target {
// A ref such as "e12", a CSS selector, or "text=" and a text; trimmed.
struct Element {
    std::string text;
    bool operator==(const Element&) const = default;
};
// Fractions of the viewport from its top-left corner.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
}  // namespace target

// How a tool names an element or a place.
struct Target : std::variant<target::Element, target::Point> {
    using Element = target::Element;
    using Point = target::Point;
    using variant::variant;

    static std::expected<Target, std::string> parse(const nlohmann::json& value);
};

// The message of the `exceptionDetails` of a DevTools reply.
std::string exception(const nlohmann::json& details);
// The value of the JSON text that a page-script call answers with, read by the system's reader:
// a text that does not read, or nests deeper than the reader's limit, fails with its message.
std::expected<nlohmann::json, std::string> script_answer(std::string_view text);
// {"defaultPrompt" (prompts only), "message", "type"}.
nlohmann::json dialog_json(const state::Dialog& dialog);
// The dialog's type with its article, for messages: "an alert", "a confirm".
std::string a_dialog(std::string_view type);
// The text cut to 200 characters, for URLs in reports.
std::string shorten(std::string_view text);
// The text in double quotes with backslash, quote, tab, CR and LF escaped and other characters
// that do not print (controls, formats, separators, private and unassigned) as "\u{…}".
std::string debug_string(std::string_view text);

// "a dialog opened"
std::string dialog_opened();

// A command that a JavaScript dialog held up: the page never answered it.
struct DialogOpened {};
using Unblocked = std::variant<nlohmann::json, DialogOpened>;

// CSS pixels of the viewport.
struct Point {
    double x = 0;
    double y = 0;
};
struct Viewport {
    double width = 0;
    double height = 0;
};

// What a page was like before an action, for the report of what it changed.
struct Mark {
    std::string url;
    std::uint64_t navigations = 0;
    std::uint64_t sequence = 0;
    std::size_t downloads = 0;
    std::uint32_t last_tab = 0;
};

// How waiting for a navigation ended.
enum class Navigation : std::uint8_t { Reached, Loading, Download, Dialog };

struct Outline {
    std::vector<std::string> lines;
    bool truncated = false;
};

class Page {
  public:
    // Claims the tab, waiting up to 120 s while another call holds it.
    static std::expected<Page, std::string> acquire(std::shared_ptr<browser::Running> running,
                                                    std::uint32_t tab, browser::Control control);

    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    Page(Page&& other) noexcept;
    Page& operator=(Page&&) = delete;
    // Releases the tab and wakes its waiters.
    ~Page();

    // A command on the tab's session with the connection's own 30 s wait.
    std::expected<nlohmann::json, std::string> call(std::string_view method,
                                                    const nlohmann::json& params);
    // A command whose reply may never come because it opened a dialog.
    std::expected<Unblocked, std::string> call_unblocked(std::string_view method,
                                                         const nlohmann::json& params,
                                                         Clock::time_point deadline);
    // How many input events since the last call of this went out but were not acknowledged
    // before their deadline: they were sent, and what they did is unknown.
    std::size_t take_unacknowledged() { return std::exchange(unacknowledged_, 0); }
    // The isolated world of the current document with the script installed in it.
    std::expected<std::int64_t, std::string> world();
    // A page-script function, repeated while it asks to be retried until the deadline.
    std::expected<nlohmann::json, std::string> script_until(std::string_view function,
                                                            const nlohmann::json& args,
                                                            Clock::time_point deadline);
    // `script_until` with 10 s.
    std::expected<nlohmann::json, std::string> script(std::string_view function,
                                                      const nlohmann::json& args);
    // The remote object of the element that `element` or `fileInput` gives for the target.
    std::expected<std::string, std::string> element_object(std::string_view function,
                                                           std::string_view target);
    // The same element as an object of the page's own world, once the target exists.
    std::expected<std::string, std::string> main_world_element(std::string_view target,
                                                               Clock::time_point deadline);
    std::expected<std::optional<state::Dialog>, std::string> dialog();
    // Fails while a dialog is open.
    std::expected<void, std::string> ensure_no_dialog();

    // Runs `use` on the tab's record under the state lock.
    template <class Use>
    auto tab(Use use) -> std::expected<std::invoke_result_t<Use, state::Tab&>, std::string> {
        auto guard = running_->state->lock();
        auto found = find(*guard);
        if (!found) return std::unexpected(std::move(found).error());
        if constexpr (std::is_void_v<std::invoke_result_t<Use, state::Tab&>>) {
            use(**found);
            return {};
        } else {
            return use(**found);
        }
    }

    Viewport viewport();
    // Where input reaches the target; an element is scrolled into view and, with `check`, must
    // be enabled and uncovered.
    std::expected<Point, std::string> point(const Target& target, bool check,
                                            Clock::time_point deadline);
    std::expected<void, std::string> mouse(std::string_view type, double x, double y,
                                           std::string_view button, std::uint32_t clicks,
                                           std::uint32_t modifiers, Clock::time_point deadline);
    std::expected<void, std::string> wheel(double x, double y, double delta_x, double delta_y,
                                           Clock::time_point deadline);
    std::expected<void, std::string> key(std::string_view type, std::uint32_t modifiers,
                                         const keys::Key& key, std::optional<std::string_view> text,
                                         std::span<const std::string_view> commands,
                                         Clock::time_point deadline);
    // The modifiers down in order, the key down and up, the modifiers up in reverse.
    std::expected<void, std::string> press(const keys::Combo& combo, Clock::time_point deadline);
    std::expected<void, std::string> insert(std::string_view text, Clock::time_point deadline);
    // Each character as its key, line feeds as Enter, others inserted.
    std::expected<void, std::string> type_text(std::string_view text, Clock::time_point deadline);

    std::expected<Mark, std::string> mark();
    // Until the page navigated and reached the lifecycle event ("commit" for the commit itself),
    // changed its URL within the document, started a download or opened a dialog.
    std::expected<Navigation, std::string> wait_navigation(const Mark& mark, std::string_view event,
                                                           Clock::time_point deadline);
    // Waits for DOMContentLoaded when the action began a navigation that has not committed.
    std::expected<void, std::string> follow(const Mark& mark, Clock::time_point deadline);
    // Until the load ends (at most the browser's load wait), then `refresh`.
    std::expected<void, std::string> loaded();
    // Whether the page became quiet within `longest`.
    std::expected<bool, std::string> settle(Clock::duration longest);
    // The tab's URL and title as the browser now reports them.
    std::expected<void, std::string> refresh();
    // What changed since the mark; finished downloads are moved into the workspace.
    std::expected<nlohmann::json, std::string> changes(
        const Mark& mark, const std::optional<std::filesystem::path>& workspace);
    std::expected<Outline, std::string> outline(const nlohmann::json& options);

    std::uint32_t number() const { return number_; }
    const std::string& session_id() const { return session_id_; }
    const std::string& target_id() const { return target_id_; }
    const std::shared_ptr<browser::Running>& running() const { return running_; }
    const browser::Control& control() const { return control_; }

  private:
    Page(std::shared_ptr<browser::Running> running, browser::Control control, std::uint32_t number,
         std::string session_id, std::string target_id);

    // The page's tab, or why it cannot be used.
    std::expected<state::Tab*, std::string> find(state::Inner& inner) const;
    // Waits in slices until `test` (under the state lock) yields a value; none once the deadline
    // has passed. A closed or crashed tab and a cancelled call end the wait.
    template <class T, class Test>
    std::expected<std::optional<T>, std::string> until(Clock::time_point deadline, Test test);

    // Installs the script into the context and records it as the tab's world.
    std::expected<std::int64_t, std::string> install(std::int64_t context, std::uint64_t next_ref);
    // The input event, with "a dialog opened" taken as sent, and no reply by the deadline
    // counted as unacknowledged.
    std::expected<void, std::string> send(std::string_view method, const nlohmann::json& params,
                                          Clock::time_point deadline);
    // `call_unblocked`, with none when the deadline passed without a reply.
    std::expected<std::optional<Unblocked>, std::string> reply_unblocked(
        std::string_view method, const nlohmann::json& params, Clock::time_point deadline);

    std::shared_ptr<browser::Running> running_;
    browser::Control control_;
    std::uint32_t number_;
    std::string session_id_;
    std::string target_id_;
    bool held_ = true;
    std::size_t unacknowledged_ = 0;
};

}  // namespace browser::page
