#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"

// `task`: starts a task and follows it, or answers with its number at once.
namespace korvel::tasks::tools::spawn {

struct Parameters {
    std::string prompt;
    std::optional<std::string> name;
    std::optional<std::string> account;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> variant;
    std::vector<std::string> disabled_tools;
    bool read_only = false;
    bool background = false;
};

// Everything a call checked, ready to start the task.
struct Checked {
    std::string prompt;
    std::optional<std::string> name;
    Spec spec;
    bool background = false;
    std::uint64_t origin = 0;
    std::uint64_t floor = 0;
};

// The checks of a call, in order; the first failure is its error.
Answer<Checked> check(const Tasks& tasks, const nlohmann::json& arguments,
                      const core::session::Session& session);

class Spawn final : public core::extension::tool::Tool {
  public:
    explicit Spawn(Tasks tasks) : tasks_(std::move(tasks)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::tools::spawn
