#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::system {

// /system: shows the prompt, replaces it, or removes it with "--clear".
class System : public Builtin {
  public:
    explicit System(worker::Worker worker) : Builtin("system"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::system
