#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/skill/src/catalog/catalog.hpp"

// The tool `skill`: gives the model a skill's instructions with its folder and resource files.
namespace skill::tools::skill {

struct Parameters {
    std::string name;
};

class Skill : public core::extension::tool::Tool {
  public:
    explicit Skill(std::shared_ptr<const catalog::Catalog> catalog)
        : catalog_(std::move(catalog)) {}

    // The description lists the skills; the schema allows exactly their names.
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The loaded text of the skill `name`, its SKILL.md read anew, or why it cannot be had.
    static std::expected<std::string, std::string> execute(const catalog::Catalog& catalog,
                                                           std::string_view name);

  private:
    std::shared_ptr<const catalog::Catalog> catalog_;
};

// "&", "<", ">" and the double quotation mark as XML entities.
std::string escape(std::string_view text);

// The files listed beside the instructions.
struct Resources {
    std::vector<std::string> files;  // relative to the skill folder, with "/"
    bool cut = false;                // more files followed the last one listed
};

// Up to 100 regular files below the skill folder, depth first and names in byte order; links,
// ".git", "node_modules" and the folder's own SKILL.md are left out.
Resources resources(const std::filesystem::path& folder);

// Files listed at most.
inline constexpr std::size_t max_resources = 100;

}  // namespace skill::tools::skill
