/*
 * Declares a built-in command that keeps its own worker handle; each accepted run copies that
 * handle into its reply, so the reply does not depend on the command object.
 */
#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::tools {

// /tools: lists the tools with their state.
class Tools : public Builtin {
  public:
    explicit Tools(worker::Worker worker) : Builtin("tools"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::tools
