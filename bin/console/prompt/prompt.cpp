/*
 * Tells whether a prompt can be shown and words its failure; standard output does not matter, so
 * it may be redirected.
 */
#include "bin/console/prompt/prompt.hpp"

#include <fmt/format.h>

#include "bin/console/console.hpp"

namespace korvel::console::prompt {

bool is_interactive() {
    auto s = console::streams();
    return s.input && s.error;
}

std::string error(const std::error_code& error) {
    return fmt::format("cannot use the terminal for the prompt: {}", error.message());
}

}  // namespace korvel::console::prompt
