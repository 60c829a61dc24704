/*
 * One class serves both switching directions through `enable_`: `run` passes the argument to the
 * worker with a reply, and `complete` narrows the worker's targets by prefix.
 */
#include "bin/interactive/commands/toggle.hpp"

namespace korvel::interactive::commands::toggle {

void Toggle::run(const std::string& argument, tui::command::Context& context) {
    // The lambda holds copies, so `argument` may end before it runs.
    context.reply([worker = worker_, enable = enable_, target = argument](tui::reply::Reply reply) {
        worker.toggle(enable, target, std::move(reply));
    });
}

std::vector<core::extension::command::Completion> Toggle::complete(const std::string& argument) {
    // Enabling offers what is off, disabling what is on.
    auto targets = worker_.toggle_targets(!enable_);
    std::erase_if(targets, [&](const auto& target) { return !target.value.starts_with(argument); });
    return targets;
}

}  // namespace korvel::interactive::commands::toggle
