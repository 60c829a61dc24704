#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"

// browser_eval: runs the model's JavaScript as the body of an async function in the page's own
// world and returns the JSON value of its result.
namespace browser::tools::eval {

struct Parameters {
    std::string script;
    std::optional<std::string> target;
    std::vector<nlohmann::json> args;
    std::optional<TabNumber> tab;
    std::uint64_t timeoutMs = 10000;
};

// The longest result, in characters of its compact JSON.
inline constexpr std::size_t result_limit = 50000;

// "Evaluate" with " in tab {}" when the raw arguments name one.
extension_common::tool::Title title(const nlohmann::json& arguments);

// The code rows of the script's first lines, and a count of the rest.
std::vector<view::Row> preview(const nlohmann::json& arguments);

// The row shown under the preview once the call has ended; none when there is nothing to show.
std::optional<view::Row> result_row(const Result& result);

// The value that a `Runtime.evaluate` or `Runtime.callFunctionOn` reply returned.
nlohmann::json value_of(const nlohmann::json& reply);

Result run(const Browsers& browsers, const Parameters& parameters, const browser::Control& control);

class Eval : public core::extension::tool::Tool {
  public:
    explicit Eval(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::eval
