#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/view.hpp"

namespace core::extension::tool {

// What the model is told about a tool.
struct ToolInfo {
    std::string name;  // lower snake case with the extension's prefix, e.g. fs_read
    std::string description;
    nlohmann::json parameters;  // JSON schema of the arguments
    bool strict = false;        // the arguments must match the schema exactly; sent to providers
};

using ToolTask = Task<session::ToolOutcome>;

// A tool the model may call. `invoke` always returns a task; whatever goes wrong is reported
// through the task's outcome.
class Tool {
  public:
    virtual ~Tool() = default;
    virtual ToolInfo info() const = 0;
    virtual std::unique_ptr<ToolTask> invoke(const nlohmann::json& arguments,
                                             const session::Session& session) = 0;
};

}  // namespace core::extension::tool
