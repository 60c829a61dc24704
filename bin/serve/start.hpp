#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/provider/account.hpp"
#include "bin/tools/tools.hpp"
#include "core/model_info.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// The steps that every served conversation begins with, whether it is new or continues a stored
// session: a served session's worker and the MCP server's `agent` tool share them.
namespace korvel::serve::start {

// A model of a configured account with the provider made for it.
struct Model {
    provider::account::Account account;
    core::provider::ModelInfo model;
    std::shared_ptr<core::provider::ModelProvider> provider;
};

// The chosen model of a new session, its details completed through its provider; remembered as
// the last used model when asked (a failure to remember is ignored).
core::Result<Model> chosen(const provider::account::Account& account,
                           const core::provider::ModelInfo& model, bool remember);

// The model in which a stored session continues: that of its last prompt, or its replacement,
// announced by a warning on standard error.
core::Result<Model> resumed(const core::session::Session& session);

// The model that a live session was set to, with a provider made for it.
core::Result<Model> kept(const provider::account::Account& account,
                         const core::provider::ModelInfo& model);

// Records the first prompt of a new session, saves the session (the failure is returned; the
// session stays an unsaved draft) and starts its title.
core::Result<void> first_prompt(core::session::Session& session, const tools::Tools& toolset,
                                const Model& model, std::optional<std::string> system,
                                std::string text, std::vector<core::session::File> attachments);

// The session as the store reads it, for a hub that let go of its events.
std::expected<core::session::Session, std::string> stored(const std::string& id);

// Prints "Warning: {}" on standard error, its control characters escaped.
void warn(std::string_view message);

}  // namespace korvel::serve::start
