#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::toggle {

// /enable and /disable: a tool, an extension's tools or an MCP server's tools.
class Toggle : public Builtin {
  public:
    Toggle(worker::Worker worker, bool enable)
        : Builtin(enable ? "enable" : "disable"), worker_(std::move(worker)), enable_(enable) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    // What can be switched, groups first; the argument starts them exactly.
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
    bool enable_;
};

}  // namespace korvel::interactive::commands::toggle
