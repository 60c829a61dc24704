/*
 * Finds the folders to search for skills, given a workspace and an optional home directory.
 */
#include "extensions/skill/src/catalog/roots.hpp"

#include <algorithm>
#include <system_error>

#include "platform/env.hpp"

namespace skill::catalog {

std::optional<std::string> home() {
    if (auto home = platform::env::get("HOME")) return home;
    return platform::env::get("USERPROFILE");
}

std::vector<std::filesystem::path> discovered_roots(const std::filesystem::path& workspace,
                                                    const std::optional<std::string>& home) {
    std::vector<std::filesystem::path> candidates = {workspace};
    // An empty HOME is a relative path: it resolves against the current directory.
    if (home) candidates.emplace_back(*home);
    std::vector<std::filesystem::path> roots;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // Resolving links first lets the comparison below recognise one folder reached by two
        // paths. A path that does not exist sets `error` instead of throwing, and the candidate is
        // passed over.
        auto root = std::filesystem::canonical(candidate / ".agents" / "skills", error);
        if (error || !std::filesystem::is_directory(root, error)) continue;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    return roots;
}

}  // namespace skill::catalog
