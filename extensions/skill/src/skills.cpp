#include "extensions/skill/src/skills.hpp"

#include "extensions/skill/src/catalog/roots.hpp"
#include "extensions/skill/src/commands/list.hpp"
#include "extensions/skill/src/tools/skill.hpp"
#include "extensions/skill/src/widgets/loaded.hpp"

namespace skill {

namespace {

using core::extension::ExtensionType;

constexpr std::string_view instructions =
    "Load a matching skill with `skill` before starting a task that it describes.";

}  // namespace

Skills Skills::discover(const std::filesystem::path& workspace) {
    auto home = catalog::home();
    auto roots = catalog::discovered_roots(workspace, home);
    // The home folder's skills are the user's own; another user must not be able to plant one.
    std::vector<std::filesystem::path> guarded;
    if (home) {
        std::error_code error;
        auto root =
            std::filesystem::canonical(std::filesystem::path(*home) / ".agents" / "skills", error);
        if (!error) guarded.push_back(std::move(root));
    }
    return Skills(std::make_shared<const catalog::Catalog>(catalog::Catalog::scan(roots, guarded)));
}

core::extension::Extension Skills::extension(const Skills& skills) {
    core::extension::Extension extension{
        "skill",
        "Agent Skills: a tool that activates a skill by loading its instructions, a command that "
        "lists the skills, and a widget that shows the loaded ones.",
        {}};
    bool any = !skills.catalog_->skills().empty();
    if (any) {
        extension.items.emplace_back(ExtensionType::Instructions{std::string(instructions)});
        extension.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
            std::make_shared<tools::skill::Skill>(skills.catalog_)));
    }
    extension.items.emplace_back(std::shared_ptr<core::extension::command::Command>(
        std::make_shared<commands::list::List>(skills.catalog_)));
    if (any)
        extension.items.emplace_back(std::shared_ptr<core::extension::widget::Widget>(
            std::make_shared<widgets::loaded::Loaded>()));
    return extension;
}

}  // namespace skill
