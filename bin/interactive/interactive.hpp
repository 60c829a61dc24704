#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/worker/worker.hpp"
#include "bin/provider/account.hpp"
#include "core/model_info.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// The interactive session: the terminal interface joined to a session's worker.
namespace korvel::interactive {

using Paths = std::optional<std::vector<std::filesystem::path>>;

// A new session, with the model of `--model`, else of the configuration.
core::Result<void> start(const std::optional<std::string>& model,
                         const std::optional<std::string>& system, const Paths& mcp);

// Continues a stored session in its own model, or a replacement with a warning.
core::Result<void> resume(core::session::Session session, const Paths& mcp);

// Fails with the message unless standard input and output are terminals.
core::Result<void> require_terminal(std::string_view message);

struct Opening {
    provider::account::Account account;
    core::provider::ModelInfo model;
    bool remember = false;
    std::optional<std::string> system;
    Paths mcp;
    std::optional<core::session::Session> session;
    std::optional<std::string> warning;  // shown after the restored transcript
};

// Runs the interface over a new worker until the user leaves.
core::Result<void> open(Opening opening);

// After the interface closed: waits for the worker, then tells how to continue a saved session.
// The failure of events of the session that the store never took, when there are such.
std::optional<std::string> continuation(const worker::Worker& worker);

}  // namespace korvel::interactive
