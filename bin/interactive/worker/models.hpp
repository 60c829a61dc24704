#pragma once

#include <optional>

#include "bin/interactive/worker/conversation.hpp"
#include "bin/interactive/worker/job.hpp"

// The jobs that list or change the conversation's model, account and mode. Those that carry a
// completion signal give it back for the loop to send.
namespace korvel::interactive::worker::models {

Done model(Conversation& conversation, Job::Model job);
Done account(Conversation& conversation, Job::Account job);
// A thinking level for the model in use; dropped when the model changed meanwhile.
void variant(Conversation& conversation, Job::Variant job);
void fast(Conversation& conversation, Job::Fast job);
void select_mode(Conversation& conversation, Job::SelectMode job);

}  // namespace korvel::interactive::worker::models
