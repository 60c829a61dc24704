#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::resume {

// /continue: the model goes on from the conversation as it stands.
class Continue : public Builtin {
  public:
    explicit Continue(worker::Worker worker) : Builtin("continue"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::resume
