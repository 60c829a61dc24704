#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/provider/account.hpp"
#include "core/model_info.hpp"
#include "core/session.hpp"

namespace korvel::interactive::worker {

using Selection = std::pair<provider::account::Account, core::provider::ModelInfo>;

// One toggle group of the tool set: "extension:{}" or "mcp:{}", with its enabled and all tools.
struct Group {
    std::string label;
    std::size_t enabled = 0;
    std::size_t tools = 0;
};

// What the worker publishes for the interface to read without waiting for it.
struct Shared {
    std::optional<Selection> selected;
    std::string session;  // empty until the session is saved
    std::string mode;     // the mode line's label
    std::vector<std::pair<std::string, bool>> tools;
    std::vector<Group> groups;
    std::optional<core::session::Workspace> workspace;
    std::optional<std::string> mode_name;  // the mode last applied to the settings
    std::uint64_t pending = 0;             // mode selections not yet applied by the worker
};

}  // namespace korvel::interactive::worker
