#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"

// What the changing tools (write, edit, move, delete) have in common: a call answers with one
// JSON object and shows its details only once it has succeeded.
namespace fs::tools {

// A successful change: the result object for the model and the call's details.
struct Change {
    nlohmann::json result;
    extension_common::view::Details details;
};

using ChangeWork = std::move_only_function<std::expected<Change, std::string>()>;

// The one-shot task of a changing call: the result object becomes the output's one JSON
// content; a failure message becomes the failure outcome, with empty details.
std::unique_ptr<core::extension::tool::ToolTask> change_task(extension_common::tool::Title title,
                                                             ChangeWork work);

}  // namespace fs::tools
