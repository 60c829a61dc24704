#pragma once

#include <string>
#include <vector>

#include "bin/interactive/worker/worker.hpp"
#include "core/command.hpp"
#include "tui/src/command.hpp"

namespace korvel::interactive::commands::extension {

// A command of an extension, run by the worker, which owns the command itself.
class Extension : public tui::command::Command {
  public:
    Extension(const core::extension::command::Command& command, worker::Worker worker);
    std::string name() const override { return name_; }
    std::string description() const override { return description_; }
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    std::string name_;
    std::string description_;
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::extension
