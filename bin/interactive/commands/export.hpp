#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::export_ {

// /export: writes the transcript as Markdown or JSON.
class Export : public Builtin {
  public:
    explicit Export(worker::Worker worker) : Builtin("export"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    // The format names that the argument starts, one a format.
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::export_
