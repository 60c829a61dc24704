#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/tools/tools.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::run {

// Ends the conversation's side jobs (a title beside the turn) on every way out of a command, as
// closing does: an early failure must not leave a job running while the process ends.
class SideJobs {
  public:
    SideJobs(const tools::Tools& tools, core::session::Session& session)
        : tools_(tools), session_(session) {}
    SideJobs(const SideJobs&) = delete;
    SideJobs& operator=(const SideJobs&) = delete;
    ~SideJobs() { (void)close(); }

    // Waits for the jobs (abandoning those that outlast the limit) and records what they gave.
    core::Result<void> close();

  private:
    const tools::Tools& tools_;
    core::session::Session& session_;
    bool closed_ = false;
};

// The command's result once the session is saved: a turn that failed names the account, and an
// answer that could not be written, or events of the session that the store never took
// (`unsaved`), are failures too.
core::Result<void> outcome(const core::Result<bool>& turn, std::string_view account,
                           const std::optional<std::string>& unsaved);

}  // namespace korvel::run
