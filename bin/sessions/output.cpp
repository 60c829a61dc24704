#include "bin/sessions/output.hpp"

#include "bin/run/output.hpp"

namespace korvel::sessions {

Output standard_output() {
    return [](std::string_view text) -> core::Result<void> {
        run::print_locked(text);
        if (auto failure = run::output_failure_locked()) return core::fail(failure->message());
        return {};
    };
}

}  // namespace korvel::sessions
