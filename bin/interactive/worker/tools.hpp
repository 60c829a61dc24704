#pragma once

#include "bin/interactive/worker/conversation.hpp"
#include "bin/interactive/worker/job.hpp"

// The jobs of the tool set, the system prompt, the working directory and the extensions'
// commands. Each gives back the job's completion signal for the loop to send.
namespace korvel::interactive::worker::toolset {

Done list(Conversation& conversation, Job::Tools job);
Done toggle(Conversation& conversation, Job::Toggle job);
Done system(Conversation& conversation, Job::System job);
Done change_system(Conversation& conversation, Job::ChangeSystem job);
Done change_directory(Conversation& conversation, Job::ChangeDirectory job);
Done command(Conversation& conversation, Job::Command job);

}  // namespace korvel::interactive::worker::toolset
