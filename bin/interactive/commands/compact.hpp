#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::compact {

// /compact: a summary replaces the conversation.
class Compact : public Builtin {
  public:
    explicit Compact(worker::Worker worker) : Builtin("compact"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::compact
