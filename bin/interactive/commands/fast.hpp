#pragma once

#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::fast {

// /fast: turns fast mode on or off at once.
class Fast : public Builtin {
  public:
    Fast(worker::Worker worker, catalog::Catalog catalog)
        : Builtin("fast"), worker_(std::move(worker)), catalog_(std::move(catalog)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
    catalog::Catalog catalog_;
};

}  // namespace korvel::interactive::commands::fast
