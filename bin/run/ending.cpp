#include "bin/run/ending.hpp"

#include <fmt/format.h>

#include "bin/run/output.hpp"

namespace korvel::run {

core::Result<void> SideJobs::close() {
    if (closed_) return {};
    closed_ = true;
    return tools_.close(session_);
}

core::Result<void> outcome(const core::Result<bool>& turn, std::string_view account) {
    if (!turn) return core::fail(fmt::format("{}: {}", account, turn.error().render()));
    if (auto failure = output_failure())
        return core::fail(fmt::format("cannot write the answer: {} (os error {})",
                                      failure->message(), failure->value()));
    return {};
}

}  // namespace korvel::run
