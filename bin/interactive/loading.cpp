/*
 * Carries start-up warnings from the worker to the interface over a one-shot channel: `make`
 * creates both ends, and `report` receives the list and shows each warning as a notice.
 */
#include "bin/interactive/loading.hpp"

#include <fmt/format.h>

namespace korvel::interactive::loading {

using tui::app::entry::Entry;
using tui::app::entry::Output;

std::pair<core::OneshotSender<std::vector<std::string>>, Loading> Loading::make(bool connecting) {
    auto [sender, receiver] = core::oneshot<std::vector<std::string>>();
    return {std::move(sender), Loading{std::move(receiver), connecting}};
}

void Loading::report(Loading loading, const tui::reply::Reply& reply) {
    // Sent before `recv`, so the activity is already visible while the warnings are awaited.
    if (loading.connecting) reply.send(tui::reply::Update::Activity{"Connecting to MCP servers"});
    auto warnings = loading.warnings.recv();
    if (!warnings) return;  // the worker ended first
    for (const auto& warning : *warnings)
        reply.output(Output::Entry{Entry::Notice{fmt::format("Warning: {}", warning)}});
}

}  // namespace korvel::interactive::loading
