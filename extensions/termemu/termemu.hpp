#pragma once

#include <chrono>
#include <memory>

#include "core/extension.hpp"
#include "extensions/termemu/registry.hpp"

namespace termemu {

// The termemu extension's state, copied into each of its tools; the copies share the registry.
struct Termemu {
    std::shared_ptr<registry::Registry> registry;
    std::chrono::milliseconds settle_quiet{150};   // the quiet period of a settle
    std::chrono::milliseconds settle_limit{2000};  // the longest settle; caps the first wait
    std::chrono::milliseconds escape_delay{150};   // before a write that follows a lone ESC
    std::chrono::milliseconds close_grace{2000};   // what closing gives the program to end

    Termemu();
    core::extension::Extension extension() const;
};

// The extension's system-prompt text.
extern const char* const instructions;

}  // namespace termemu
