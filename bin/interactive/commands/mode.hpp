#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "bin/modes/config.hpp"

namespace korvel::interactive::commands::mode {

// /mode: lists the configured modes, or switches to one at once.
class Modes : public Builtin {
  public:
    explicit Modes(worker::Worker worker) : Builtin("mode"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

    // The same over the given configuration.
    void run_with(const modes::config::Modes& configuration, const std::string& argument,
                  tui::command::Context& context) const;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::mode
