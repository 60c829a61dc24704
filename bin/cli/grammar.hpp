#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <variant>

#include "bin/cli/cli.hpp"

namespace korvel::cli {

// The records of an accepted command line, or the exit status of a process that ends in the
// parser: 0 after help or the version was printed on `out`, 2 after a command line that breaks
// the grammar was reported on `err`.
using Parsed = std::variant<Cli, int>;

// `arguments` come after the program name.
Parsed parse(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace korvel::cli
