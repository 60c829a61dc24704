#pragma once

#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::effort {

// /effort: lists the model's thinking levels, or switches to one at once.
class Effort : public Builtin {
  public:
    Effort(worker::Worker worker, catalog::Catalog catalog)
        : Builtin("effort"), worker_(std::move(worker)), catalog_(std::move(catalog)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
    catalog::Catalog catalog_;
};

}  // namespace korvel::interactive::commands::effort
