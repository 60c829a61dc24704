#pragma once

#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::account {

// /account: lists the provider's accounts, or switches to one.
class Account : public Builtin {
  public:
    Account(worker::Worker worker, catalog::Catalog catalog)
        : Builtin("account"), worker_(std::move(worker)), catalog_(std::move(catalog)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
    catalog::Catalog catalog_;
};

}  // namespace korvel::interactive::commands::account
