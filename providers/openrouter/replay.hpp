#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "providers/openrouter/turn.hpp"

// What an interrupted answer becomes when the conversation goes on: which of its tool calls are
// sent back as calls (answered at once as not run) and which only as text. The service refuses
// calls that it cannot match to the model's reasoning: Gemini needs a signature per call, and a
// routed model may not be the one that made them.
namespace openrouter {

// The model and provider of the invocation whose answer was interrupted.
struct LastInvocation {
    std::string provider;
    std::string model;
};

struct Replay {
    std::vector<core::session::Event> items;  // to push leniently into the turn
    std::vector<std::string> calls;           // ids of the calls sent as calls, in order
    std::set<std::string> ids;                // every call id the answer named
};

// The replay of the recorded items of an interrupted answer, for the model invoked now.
Replay replay(const Items& recorded, std::string_view model, const LastInvocation& last);

}  // namespace openrouter
