#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::clear {

// /clear: a new conversation; the argument is ignored.
class Clear : public Builtin {
  public:
    explicit Clear(worker::Worker worker) : Builtin("clear"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::clear
