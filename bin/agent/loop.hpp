#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/agent/observer.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"

namespace korvel::agent {

using Tools = std::vector<std::shared_ptr<core::extension::tool::Tool>>;

// A tool call gathered from one answer.
struct Call {
    std::string id;
    std::string name;
    std::string arguments;  // the tool-arguments items of the call, joined
};

// A call that can run: its tool's index in the turn's tools and its parsed arguments.
struct Runnable {
    std::size_t tool = 0;
    nlohmann::json arguments;
};

// A runnable call, or why the call is not run.
using Check = std::variant<Runnable, std::string>;

struct CheckedCall {
    Call call;
    Check check;
};

// An answer: its text and its tool calls.
struct Reduced {
    std::string text;
    std::vector<Call> calls;
};

// One user turn: invokes the model and runs the tool calls it asks for, cycle after cycle, until
// an answer has no tool calls. True when the turn ended by interruption.
core::Result<bool> run(core::provider::ModelProvider& provider,
                       const core::provider::ModelInfo& model, core::session::Session& session,
                       const std::optional<std::string>& system, const Tools& tools,
                       Observer& observer);

Check runnable(const std::vector<std::string>& names, std::string_view name,
               std::string_view arguments);

// Records the call's outcome as not run with `reason`, without a tool start.
void not_run(core::session::Session& session, const Tools& tools, Observer& observer,
             const Call& call, const Check& check, std::string_view reason);

// Records the interruption, then each given call as not run.
void interrupt(core::session::Session& session, const Tools& tools, Observer& observer,
               const std::vector<CheckedCall>& calls);

Reduced reduce(std::span<const std::pair<core::Time, core::session::Event>> events);

}  // namespace korvel::agent
