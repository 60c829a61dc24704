#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "core/result.hpp"

// Modes defined as Markdown files in the `agents` folder of the configuration folder: the file
// name is the mode's name, an optional YAML front matter its settings, the rest its prompt.
namespace local::config::agents {

using NamedMode = std::pair<std::string, core::store::config::Mode>;
// A mode, or the message that says why its file could not be used.
using Entry = std::variant<NamedMode, std::string>;

std::filesystem::path directory(const std::filesystem::path& config_folder);

// One entry per agent file, in path order; never fails as a whole.
std::vector<Entry> load(const std::filesystem::path& folder);

core::Result<core::store::config::Mode> decode(std::string_view text);

// A regular file (links followed) with the extension "md" in any letter case and a name that
// is not blank.
bool is_agent_file(const std::filesystem::path& path);

}  // namespace local::config::agents
