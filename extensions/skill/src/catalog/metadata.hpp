#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/skill/src/catalog/catalog.hpp"
#include "stores/local/yaml.hpp"

// Reading one SKILL.md into a skill: the front matter's keys, checked, with a warning for each
// problem that does not cost the skill.
namespace skill::catalog::metadata {

struct Read {
    SkillInfo skill;
    std::vector<std::string> warnings;
};

// The skill of the SKILL.md at the canonical `path` in a folder named `directory`, or why it
// has none ("`description` is missing or empty", …).
std::expected<Read, std::string> read(const std::filesystem::path& path,
                                      std::string_view directory);

// The text of the mapping's value of `key`: none when absent or null, and none with the warning
// "`{key}` is not a string and is ignored" when it has no text.
std::optional<std::string> scalar(const local::yaml::Node& mapping, std::string_view key,
                                  std::vector<std::string>& warnings);

// The text of a string, an integer (in decimal), a real (as written) or a boolean.
std::optional<std::string> text(const local::yaml::Node& value);

}  // namespace skill::catalog::metadata
