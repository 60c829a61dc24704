#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/state.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"

// browser_tabs: lists the running browser's tabs, makes one current, closes one, or closes the
// browser. It never starts a browser.
namespace browser::tools::tabs {

enum class Action { List, Select, Close, CloseBrowser };

struct Parameters {
    Action action = Action::List;
    std::optional<TabNumber> tab;
};

// "List tabs", "Select tab {}", "Close tab {}", "Close the current tab" or "Close the browser".
extension_common::tool::Title title(const nlohmann::json& arguments);

// The listing of the browser's tabs: its label and one row per tab, in attach order.
nlohmann::json listing(const std::string& label, const state::Inner& inner);

Result run(const Browsers& browsers, const Parameters& parameters, const browser::Control& control,
           std::vector<std::string>& notes);

class Tabs : public core::extension::tool::Tool {
  public:
    explicit Tabs(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::tabs
