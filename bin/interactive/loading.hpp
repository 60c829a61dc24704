#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::loading {

// The start-up report: whether MCP servers are being connected, and the warnings of the start-up,
// which the worker sends once it is done.
struct Loading {
    core::Receiver<std::vector<std::string>> warnings;
    bool connecting = false;

    // A report with the worker's end of its channel.
    static std::pair<core::OneshotSender<std::vector<std::string>>, Loading> make(bool connecting);

    // Shows the connection, then each warning; runs on the start-up reply.
    static void report(Loading loading, const tui::reply::Reply& reply);
};

}  // namespace korvel::interactive::loading
