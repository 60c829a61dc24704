#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/modes/config.hpp"
#include "stores/local/agents.hpp"

namespace korvel::modes::config {

// The resolved configuration with the warnings that resolving it gave, in order.
struct Resolved {
    Modes modes;
    std::vector<std::string> warnings;
};

// The identifier when it parses as a model identifier; otherwise none and the warning
// "{label} is ignored: {why}".
std::optional<std::string> usable(const std::optional<std::string>& identifier,
                                  std::string_view label, std::vector<std::string>& warnings);

// The built-in configuration, then each agent file's mode, then the user's configuration.
Resolved resolve(const std::vector<local::config::agents::Entry>& agents,
                 const std::expected<Config, std::string>& user);

// `resolve` of the agent files and the configuration file of the user's configuration folder,
// with a warning for each configuration file that is ignored. A configuration folder, file or
// agent file that another user may change is left out with a warning that names it.
Resolved resolve_user();

// The process-wide resolved configuration, made on first use; its warnings are printed on
// standard error then, and never again.
const Modes& shared();

}  // namespace korvel::modes::config
