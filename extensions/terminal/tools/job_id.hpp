#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/session.hpp"
#include "extensions/common/view.hpp"

namespace terminal::tools {

// The parameters of the tools that name one job.
struct JobId {
    std::string jobId;

    static nlohmann::json property();
    static nlohmann::json schema();
};

// The outcome of a tool that answers with a job's object: the object, shown by its summary.
std::pair<core::session::ToolOutcome, extension_common::view::Details> job_answer(
    core::Result<nlohmann::json> object);

}  // namespace terminal::tools
