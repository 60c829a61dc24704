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
// Why the folder itself could not be used, so that none of its files is.
struct FolderFault {
    std::string message;
};
// A mode, the message that says why its file could not be used, or the folder's fault.
using Entry = std::variant<NamedMode, std::string, FolderFault>;

std::filesystem::path directory(const std::filesystem::path& config_folder);

// One entry per agent file, in path order, or the one fault of the folder; never fails.
std::vector<Entry> load(const std::filesystem::path& folder);

core::Result<core::store::config::Mode> decode(std::string_view text);

// A regular file (links followed) with the extension "md" in any letter case and a name that
// is not blank.
bool is_agent_file(const std::filesystem::path& path);

}  // namespace local::config::agents
