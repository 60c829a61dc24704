#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/observe.hpp"
#include "extensions/browser/src/tools/tools.hpp"

// browser_act: runs up to 50 steps (clicks, typing, keys, selections, checkboxes, hovering,
// scrolling, drags, uploads, dialog answers and waits) in order on one tab and reports what
// changed.
namespace browser::tools::act {

// The most steps one call runs.
inline constexpr std::size_t step_limit = 50;

enum class Button { Left, Right, Middle };
enum class Direction { Down, Up, Left, Right };

namespace step {
struct Click {
    nlohmann::json target;  // an element or a point
    Button button = Button::Left;
    std::uint32_t count = 1;
    std::vector<std::string> modifiers;
};
struct Fill {
    std::string target;
    std::string text;
};
struct Type {
    std::optional<std::string> target;  // none: the focused element
    std::string text;
};
struct Press {
    std::string key;
    std::optional<std::string> target;
};
struct Select {
    std::string target;
    std::vector<std::string> values;
};
struct Check {
    std::string target;
    bool checked = true;
};
struct Hover {
    nlohmann::json target;
};
struct Scroll {
    std::optional<nlohmann::json> target;  // none: the page
    Direction direction = Direction::Down;
    std::optional<double> distance;  // none: most of the viewport
};
struct Drag {
    nlohmann::json target;
    nlohmann::json to;
};
struct Upload {
    std::string target;
    std::vector<std::string> paths;  // relative to the workspace
};
struct Dialog {
    bool accept = false;
    std::optional<std::string> text;
};
struct Wait {
    std::optional<std::string> text;
    std::optional<std::string> textGone;
    std::optional<std::string> target;
    std::optional<std::string> url;
    bool networkIdle = false;
};
}  // namespace step

struct Step
    : std::variant<step::Click, step::Fill, step::Type, step::Press, step::Select, step::Check,
                   step::Hover, step::Scroll, step::Drag, step::Upload, step::Dialog, step::Wait> {
    using variant::variant;
};

// Reads one element of `actions`, as an object {"action": …, fields} or an array [action,
// fields…]; the message names what is wrong without a path.
std::expected<Step, std::string> read_step(const nlohmann::json& value);

// "click", "fill", … "wait".
std::string_view action_name(const Step& step);

struct Parameters {
    std::vector<nlohmann::json> actions;  // read as steps by `run`
    std::optional<TabNumber> tab;
    std::uint64_t timeoutMs = 10000;
    Observe observe = Observe::Diff;
};

// What a step reports when it succeeds (only `select` and `dialog` report).
using Performed = std::expected<std::optional<std::string>, std::string>;

// Runs one step on the page; every wait in it ends at the deadline.
Performed perform(page::Page& page, const Step& step,
                  const std::optional<std::filesystem::path>& workspace,
                  page::Clock::time_point deadline);

// The steps that move the mouse or turn the wheel.
Performed click(page::Page& page, const step::Click& step, page::Clock::time_point deadline);
Performed hover(page::Page& page, const step::Hover& step, page::Clock::time_point deadline);
Performed scroll(page::Page& page, const step::Scroll& step, page::Clock::time_point deadline);
Performed drag(page::Page& page, const step::Drag& step, page::Clock::time_point deadline);
// One left click on the element's centre without modifiers, as `check` clicks.
std::expected<void, std::string> click_once(page::Page& page, std::string_view target,
                                            page::Clock::time_point deadline);

// The steps that answer a dialog or wait for a condition.
Performed dialog(page::Page& page, const step::Dialog& step, page::Clock::time_point deadline);
Performed wait(page::Page& page, const step::Wait& step, page::Clock::time_point deadline);

// One line about a step as the model wrote it, valid or not: "click e12", "fill e3 \"x\"".
std::string describe(const nlohmann::json& step);

// The rows under the call's title: the first 8 steps (up to the failed one when it is later),
// the failed one red with a cross, and a row counting the rest.
std::vector<view::Row> step_rows(std::span<const nlohmann::json> steps,
                                 std::optional<std::size_t> failed);

// The call's work; sets `failed` to the index of the step that failed.
Result run(const Browsers& browsers, const Parameters& parameters,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::optional<std::size_t>& failed);

// "Act" and the number of steps.
extension_common::tool::Title title(std::size_t steps);

class Act : public core::extension::tool::Tool {
  public:
    explicit Act(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::act
