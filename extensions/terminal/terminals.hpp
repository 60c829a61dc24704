#pragma once

#include "core/extension.hpp"
#include "extensions/terminal/tools/context.hpp"

namespace terminal {

// The terminal extension's state: one context, shared by its five tools.
struct Terminals {
    tools::Context context;

    Terminals();
    core::extension::Extension extension() const;
};

}  // namespace terminal
