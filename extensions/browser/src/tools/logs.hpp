#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"

// browser_logs: a tab's console messages and uncaught errors, its network requests, or one
// request with its headers and bodies, selected after a cursor.
namespace browser::tools::logs {

enum class Kind { Console, Network };
// Ordered as the entries' levels.
enum class LevelName { Debug, Info, Warning, Error };

struct Parameters {
    Kind kind = Kind::Console;
    LevelName level = LevelName::Info;
    std::optional<std::string> filter;
    bool failed = false;
    std::uint64_t since = 0;
    std::uint64_t limit = 100;
    std::optional<std::string> request;
    std::optional<TabNumber> tab;
};

// The most entries a list may ask for.
inline constexpr std::uint64_t limit_bound = 1000;

// "Console", "Network" or "Request {id}", with " of tab {}" when the raw arguments name one.
extension_common::tool::Title title(const nlohmann::json& arguments);

// Whether the text contains the lower-cased filter, ignoring case; none keeps everything.
bool matches(std::string_view text, const std::optional<std::string>& lowered_filter);

// The full Unicode lower case of the text.
std::string lowered(std::string_view text);

Result run(const Browsers& browsers, const Parameters& parameters, const browser::Control& control,
           std::vector<std::string>& notes);

class Logs : public core::extension::tool::Tool {
  public:
    explicit Logs(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::logs
