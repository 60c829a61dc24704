#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "core/session.hpp"
#include "extensions/common/view.hpp"
#include "extensions/goals/src/store.hpp"

// The slash command `goals`: every goal of the conversation with its description and notes.
namespace goals::commands::checklist {

// The goal's row, its description and its notes, each on a row of its own.
std::vector<extension_common::view::Row> goal(const store::Goal& goal);

// The whole output: a header with the progress and the counts by status, then every goal.
core::Spans render(const store::Store& store);

class Checklist : public core::extension::command::Command {
  public:
    core::extension::command::CommandInfo info() const override;
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        return {};
    }
    std::unique_ptr<core::extension::command::CommandTask> execute(
        const nlohmann::json& arguments, const core::session::Session& session) override;
};

}  // namespace goals::commands::checklist
