#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace skill::catalog {

// HOME as it is set, even empty, else USERPROFILE, else none.
std::optional<std::string> home();

// The existing `.agents/skills` folders of the workspace and of the home directory, canonical,
// the workspace's first; one folder reached from both is taken once.
std::vector<std::filesystem::path> discovered_roots(const std::filesystem::path& workspace,
                                                    const std::optional<std::string>& home);

}  // namespace skill::catalog
