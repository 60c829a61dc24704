/*
 * Prints each text through the console, then asks it for an output failure, so a failed write
 * becomes the returned error.
 */
#include "bin/sessions/output.hpp"

#include "bin/console/output.hpp"

namespace korvel::sessions {

Output standard_output() {
    return [](std::string_view text) -> core::Result<void> {
        console::print_locked(text);
        if (auto failure = console::output_failure_locked())
            return core::fail(console::failure_text("the output", *failure));
        return {};
    };
}

}  // namespace korvel::sessions
