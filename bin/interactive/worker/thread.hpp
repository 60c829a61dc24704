#pragma once

#include <optional>

#include "bin/interactive/loading.hpp"
#include "bin/interactive/worker/conversation.hpp"
#include "bin/interactive/worker/job.hpp"
#include "bin/interactive/worker/shared.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"

// The session's worker thread: its start-up and the loop that serves the jobs.
namespace korvel::interactive::worker {

// The start-up report: the tool set's extension commands and what is still being loaded.
struct Startup {
    CommandList commands;
    std::optional<loading::Loading> loading;
};

namespace thread {

// The thread's body: sets the session up, reports on `startup`, then serves the jobs.
void run(Start start, core::OneshotSender<core::Result<Startup>> startup, core::Receiver<Job> jobs,
         Links links);

}  // namespace thread

// Serves jobs one at a time until every handle is gone.
void serve(Conversation& conversation, core::Receiver<Job>& jobs);

}  // namespace korvel::interactive::worker
