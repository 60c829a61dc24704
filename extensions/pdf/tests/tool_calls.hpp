#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/tools/common.hpp"

// A PDF tool's work run as a call runs it: on a worker thread under the context's limit.
namespace pdf::testing {

using Run = tools::Value (*)(const context::Context&, const nlohmann::json&,
                             const limit::Deadline&);

struct Called {
    core::session::ToolOutcome outcome;
    extension_common::view::Details details;

    // The failure message; empty for an output.
    std::string failure() const;
    // The only content as text, or as JSON.
    std::string text() const;
    nlohmann::json json() const;
    // The details line as text.
    std::string meta() const;
};

Called call(Run run, const context::Context& context, const nlohmann::json& arguments);

}  // namespace pdf::testing
