#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "extensions/skill/src/catalog/catalog.hpp"

// Finding the skill folders below a root. Unlike the file tools' walk this one follows links,
// knows no ignore rules and is bounded in depth and in the folders it examines.
namespace skill::catalog {

// Folders below a root that are examined at most; the next one stops the walk.
inline constexpr std::size_t max_directories = 2000;
// Skill folders lie at most this many levels below a root.
inline constexpr std::size_t max_depth = 4;

// An entry named exactly ".git" or "node_modules", which skills are never looked for in nor
// listed from.
bool is_skipped(const std::filesystem::path& entry);

// The folders below the canonical `root` that hold a SKILL.md, in walk order (depth first, names
// in byte order), as walked. A skill folder is not entered; links are followed, and a link back
// to a folder that is being walked is passed over. The walk-limit warning goes to `warnings`.
std::vector<std::filesystem::path> skill_directories(const std::filesystem::path& root,
                                                     std::vector<Warning>& warnings);

}  // namespace skill::catalog
