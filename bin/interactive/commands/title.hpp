#pragma once

#include <string>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::title {

// /title: shows the session's title, or names the session.
class Title : public Builtin {
  public:
    explicit Title(worker::Worker worker) : Builtin("title"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

}  // namespace korvel::interactive::commands::title
