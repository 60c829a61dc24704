#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"
#include "stores/local/agents.hpp"

// Where the program keeps its files: the configuration folder (XDG_CONFIG_HOME, else
// $HOME/.config) and the data folder (XDG_DATA_HOME, else $HOME/.local/share).
namespace korvel::store {

// A located folder or file and the environment variable that supplied its base.
struct Located {
    std::filesystem::path path;
    std::string variable;
};

// A location, or the message that says why it cannot be found.
using Found = std::expected<Located, std::string>;

// The primary variable when it holds an absolute path, else the fallback base; fails with
// "cannot locate {what} because HOME is not set".
Found base(std::string_view primary, std::optional<platform::folders::Base> (*fallback)(),
           std::string_view what);

Found config_directory();
// The configuration file in the configuration folder, `korvel.yml` or `korvel.yaml`.
Found config_location();
Found agents_location();
// The database, `korvel/korvel.db` in the data folder.
Found location();

// The variable's value when it is set, not empty and not absolute, so that it is ignored.
std::optional<std::string> ignored(std::string_view variable);
std::optional<std::string> ignored_config_home();
std::optional<std::string> ignored_data_home();

// Those of `korvel.yml` and `korvel.yaml` that exist but are not the configuration file.
std::vector<std::filesystem::path> ignored_config_files();

// The agent files' modes; none when the configuration folder cannot be located.
std::vector<local::config::agents::Entry> agents();

}  // namespace korvel::store
