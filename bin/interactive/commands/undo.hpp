#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::undo {

// /undo: takes back the last queued prompt, else rolls back the last turn.
class Undo : public Builtin {
  public:
    explicit Undo(worker::Worker worker) : Builtin("undo"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::undo
