#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/span.hpp"
#include "extensions/skill/src/catalog/catalog.hpp"
#include "extensions/skill/src/loaded.hpp"

// The command `skills`: the skills of the catalogue, the loaded ones first.
namespace skill::commands::list {

class List : public core::extension::command::Command {
  public:
    explicit List(std::shared_ptr<const catalog::Catalog> catalog) : catalog_(std::move(catalog)) {}

    core::extension::command::CommandInfo info() const override;
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        return {};
    }
    std::unique_ptr<core::extension::command::CommandTask> execute(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    std::shared_ptr<const catalog::Catalog> catalog_;
};

// The listing: a header with the counts, then a row for each loaded skill that the catalogue
// holds, in load order, and one for each other skill, in catalogue order.
core::Spans render(const std::vector<catalog::SkillInfo>& skills, const loaded::Loaded& loaded);

// The marker, a space, the name and the description on one line.
core::Spans row(core::Span marker, core::Span name, std::string_view description);

}  // namespace skill::commands::list
