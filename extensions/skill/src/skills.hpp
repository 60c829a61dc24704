#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/extension.hpp"
#include "extensions/skill/src/catalog/catalog.hpp"

namespace skill {

// The skill extension's state: one catalogue, found once per tool-set assembly and shared by
// the tool and the command.
class Skills {
  public:
    explicit Skills(std::shared_ptr<const catalog::Catalog> catalog)
        : catalog_(std::move(catalog)) {}

    // The skills of the workspace's and the home directory's `.agents/skills`. Never fails:
    // every problem is a warning of the catalogue.
    static Skills discover(const std::filesystem::path& workspace);

    // The extension "skill": with skills, its instructions, the tool `skill`, the command
    // `skills` and the widget `skill.loaded`; without, the command alone.
    static core::extension::Extension extension(const Skills& skills);

    const catalog::Catalog& catalog() const { return *catalog_; }
    const std::vector<catalog::Warning>& warnings() const { return catalog_->warnings(); }

  private:
    std::shared_ptr<const catalog::Catalog> catalog_;
};

}  // namespace skill
