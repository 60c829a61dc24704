#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/modes/config.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// Which model a conversation starts with, or switches to with its mode.
namespace korvel::modes::model {

// "{account}/{model}:{variant}", the text the configuration and the command line accept.
std::string identifier(const provider::account::Account& account,
                       const core::provider::ModelInfo& model);

// The model that switching to the mode selects: the mode's, else the configuration's, else the
// last used one.
std::optional<provider::ModelChoice> of_mode(const config::Modes& configuration,
                                             std::string_view mode);

struct Starting {
    provider::ModelChoice choice;
    bool remember = false;  // store it as the last used model
};

// The command line's model, else the mode's or the configuration's (when it parses and its
// account is configured; otherwise a warning on standard error), else the default model.
core::Result<Starting> starting(const config::Modes& configuration,
                                const std::optional<std::string>& model,
                                const std::optional<std::string>& mode);

// The model a saved session goes on with: that of its last prompt, else (a session left before
// its first prompt) the one a new session of the mode starts with.
struct Continued {
    provider::Resumed resumed;
    bool remember = false;  // store it as the last used model
};
core::Result<Continued> continued(const config::Modes& configuration,
                                  const core::session::Session& session,
                                  const std::optional<std::string>& mode);

}  // namespace korvel::modes::model
