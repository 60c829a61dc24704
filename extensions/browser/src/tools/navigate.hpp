#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/observe.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"

// browser_navigate: opens a URL, or goes back, forward or reloads, in the current tab, a
// numbered one or a new one, and reports the page it reached.
namespace browser::tools::navigate {

enum class NewTab { New };
using Tab = std::variant<TabNumber, NewTab>;
enum class History { Back, Forward, Reload };
enum class WaitUntil { Commit, DomContentLoaded, Load, NetworkIdle };

struct Parameters {
    std::optional<std::string> url;
    std::optional<History> history;
    std::optional<Tab> tab;
    WaitUntil waitUntil = WaitUntil::Load;
    std::uint64_t timeoutMs = 30000;
    Observe observe = Observe::Snapshot;
};

// How sending a navigation ended.
enum class Opened { Started, SameDocument, Dialog };

// Sends the navigation to the URL; `downloads` is how many downloads the browser knew before.
std::expected<Opened, std::string> open(page::Page& page, const std::string& url,
                                        std::size_t downloads, page::Clock::time_point deadline);

// Until every download after the first `downloads` has ended, or the deadline.
std::expected<void, std::string> wait_downloads(page::Page& page, std::size_t downloads,
                                                page::Clock::time_point deadline,
                                                const browser::Control& control);

Result run(const Browsers& browsers, const Parameters& parameters,
           const std::optional<std::filesystem::path>& workspace, const browser::Control& control,
           std::vector<std::string>& notes);

// "Open {url}", "Back", "Forward", "Reload" with the tab asked for, else "Navigate the browser".
extension_common::tool::Title title(const nlohmann::json& arguments);

class Navigate : public core::extension::tool::Tool {
  public:
    explicit Navigate(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::navigate
