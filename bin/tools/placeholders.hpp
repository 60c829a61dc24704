#pragma once

#include "core/extension.hpp"

// Stand-ins for the built-in extensions whose subsystems are not built yet. Each keeps its
// extension's name and place in the order and offers nothing; the subsystem's own extension
// replaces its line.
namespace korvel::tools::placeholders {

core::extension::Extension browser();  // browser::Browsers::extension

}  // namespace korvel::tools::placeholders
