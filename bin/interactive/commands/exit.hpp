#pragma once

#include <string>

#include "bin/interactive/commands/table.hpp"

namespace korvel::interactive::commands::exit {

// /exit: leaves the session; the argument is ignored.
class Exit : public Builtin {
  public:
    Exit() : Builtin("exit") {}
    void run(const std::string&, tui::command::Context& context) override { context.exit = true; }
};

}  // namespace korvel::interactive::commands::exit
