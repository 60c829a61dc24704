#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "core/span.hpp"

namespace korvel::interactive::commands::help {

// /help: the commands, the extensions' commands and the keys.
class Help : public Builtin {
  public:
    explicit Help(std::vector<std::string> extensions)
        : Builtin("help"), extensions_(std::move(extensions)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    std::vector<std::string> extensions_;
};

// "  {first}  {description}": the first column padded to `width` characters, bold (and blue in a
// command group), the description dim on one line.
core::Spans row(std::string_view first, std::string_view description, std::size_t width,
                bool command);

}  // namespace korvel::interactive::commands::help
