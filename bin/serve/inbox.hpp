#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "bin/serve/job.hpp"
#include "core/channel.hpp"
#include "core/session.hpp"

namespace korvel::serve::worker {

// Prompts that were queued behind a running turn, taken together.
struct Prompts {
    std::vector<std::string> texts;
    std::vector<core::session::File> attachments;
    std::optional<std::string> system;  // the last one given

    // The texts as one prompt, separated by blank lines.
    std::string joined() const;
};

// The worker thread's view of its jobs.
struct Inbox {
    core::Receiver<Job> receiver;
    std::deque<Job> deferred;  // taken off the channel, still to handle in order
    std::size_t taken = 0;     // queued prompts merged into the running turn, not yet reported

    // The next job, waiting for one; none once the channel is closed and nothing is deferred.
    std::optional<Job> next();
    // The queued prompts at the front, without waiting; task wake-ups met on the way are
    // dropped, and the first other job is put back in front.
    std::optional<Prompts> take_prompts();
};

}  // namespace korvel::serve::worker
