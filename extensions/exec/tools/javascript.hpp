#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/exec/exec.hpp"

// The `exec_js` tool: runs the model's JavaScript in the sandbox and answers with a JSON report
// of its final value, console output and error.
namespace exec::tools::javascript {

inline constexpr std::uint64_t max_timeout_ms = 60'000;

struct Parameters {
    std::string code;
    nlohmann::json input;  // null when absent
    std::optional<std::uint64_t> timeout_ms;
};

class JavaScript : public core::extension::tool::Tool {
  public:
    explicit JavaScript(Exec limits) : limits_(std::move(limits)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The report of a call, or the failure text when the call does not run.
    core::Result<nlohmann::json> execute(const nlohmann::json& arguments) const;

  private:
    Exec limits_;
};

// The rows that sum a report up: its result, the first lines of its error and of its output.
std::vector<extension_common::view::Row> report_rows(const nlohmann::json& report);

// One line as a row shows it: at most 200 characters, tabs as two spaces, no control
// characters.
std::string row_text(std::string_view line);

// "… {n} more lines" in dim, when fewer lines were shown than there are.
std::optional<extension_common::view::Row> more(std::size_t total, std::size_t shown);

}  // namespace exec::tools::javascript
