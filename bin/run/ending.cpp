#include "bin/run/ending.hpp"

#include <fmt/format.h>

#include "bin/console/output.hpp"

namespace korvel::run {

core::Result<void> SideJobs::close() {
    if (closed_) return {};
    closed_ = true;
    return tools_.close(session_);
}

core::Result<void> outcome(const core::Result<bool>& turn, std::string_view account) {
    if (!turn) return core::fail(fmt::format("{}: {}", account, turn.error().render()));
    if (auto failure = console::output_failure())
        return core::fail(console::failure_text("the answer", *failure));
    return {};
}

}  // namespace korvel::run
