#pragma once

#include <optional>
#include <string>

#include "bin/agent/loop.hpp"
#include "bin/agent/observer.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::agent::compaction {

// The instruction sent as the user's prompt.
extern const std::string_view instruction;

// Asks the model to summarise the conversation so that the summary can stand in its place.
// Works on a copy: nothing reaches the store or the caller's session. Nothing when the user
// interrupted.
core::Result<std::optional<core::session::Event>> compact(
    core::provider::ModelProvider& provider, const std::string& provider_name,
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system, const Tools& tools,
    const std::optional<std::string>& focus, Observer& observer);

}  // namespace korvel::agent::compaction
