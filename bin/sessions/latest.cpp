/*
 * Finds the newest loadable session of the current directory, reports the newer ones it had to
 * pass over, then claims the found one by its id.
 */
#include "bin/sessions/latest.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/agent/workspace.hpp"
#include "bin/console/output.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"
#include "core/text.hpp"

namespace korvel::sessions {

core::Result<resolve::Claimed> latest() {
    auto store = korvel::store::shared();
    if (!store) return core::fail(std::move(store).error());
    auto workspace = TRY(agent::workspace::here());
    // Filled by the search; while it stays empty, nothing is printed.
    std::vector<resolve::Skipped> skipped;
    auto found = TRY(resolve::latest(**store, workspace.directory, &skipped));
    // Continuing an older session than the user expects says so, and why.
    for (const auto& passed : skipped)
        console::print_error(fmt::format("Warning: session `{}` cannot be loaded: {}\n", passed.id,
                                         core::text::escape_controls(passed.reason)));
    if (!skipped.empty())
        console::print_error(fmt::format(
            "Continuing session `{}`, the newest of this directory that loads\n", found.id));
    // A step of its own after the search: it can still fail, and the warnings are then already
    // printed.
    return resolve::claimed(**store, found.id);
}

}  // namespace korvel::sessions
