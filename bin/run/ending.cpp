#include "bin/run/ending.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "core/text.hpp"

namespace korvel::run {

core::Result<void> SideJobs::close() {
    if (closed_) return {};
    closed_ = true;
    return tools_.close(session_);
}

core::Result<void> outcome(const core::Result<bool>& turn, std::string_view account,
                           const std::optional<std::string>& unsaved) {
    std::vector<std::string> failures;
    if (!turn) failures.push_back(fmt::format("{}: {}", account, turn.error().render()));
    if (auto failure = console::output_failure())
        failures.push_back(console::failure_text("the answer", *failure));
    if (unsaved) failures.push_back(*unsaved);
    if (failures.empty()) return {};
    // The entry point writes the last; the others go before it, each on its own line.
    for (std::size_t i = 0; i + 1 < failures.size(); ++i)
        console::print_error(fmt::format("Error: {}\n", core::text::escape_controls(failures[i])));
    return core::fail(std::move(failures.back()));
}

}  // namespace korvel::run
