#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The skills of a workspace and of the user's home directory: folders below `.agents/skills`
// that hold a SKILL.md, read and checked once, plus what was wrong or skipped on the way.
namespace skill::catalog {

struct SkillInfo {
    std::string name;            // the front matter's `name`, else the folder's name
    std::string description;     // trimmed, never empty
    std::filesystem::path path;  // the canonical path of the SKILL.md
    std::optional<std::string> license;
    std::optional<std::string> compatibility;
    std::vector<std::string> allowed_tools;
    std::map<std::string, std::string> metadata;

    // The skill's folder: the parent of its SKILL.md.
    std::filesystem::path directory() const;
};

struct Warning {
    std::filesystem::path path;  // the folder or file concerned
    std::string message;

    // "skill `{path}`: {message}".
    std::string display() const;
};

class Catalog {
  public:
    // The skills below the roots, searched in order: of two skills with one name, the first
    // found stays and the other is reported as shadowed.
    // The skills of a root in `guarded` are taken only while another user (root aside) may
    // change neither the root, nor the skill's folder and SKILL.md, nor a folder on their way:
    // the others are skipped with a warning.
    static Catalog scan(const std::vector<std::filesystem::path>& roots,
                        const std::vector<std::filesystem::path>& guarded = {});

    // The skill of exactly this name.
    const SkillInfo* get(std::string_view name) const;

    // Sorted by name, bytewise.
    const std::vector<SkillInfo>& skills() const { return skills_; }
    // In the order in which they arose.
    const std::vector<Warning>& warnings() const { return warnings_; }

  private:
    std::vector<SkillInfo> skills_;
    std::vector<Warning> warnings_;
};

}  // namespace skill::catalog
