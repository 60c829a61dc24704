/*
 * Moves the newest queued prompt back into the prompt or, with nothing queued, asks the worker to
 * undo.
 */
#include "bin/interactive/commands/undo.hpp"

namespace korvel::interactive::commands::undo {

void Undo::run(const std::string& argument, tui::command::Context& context) {
    (void)argument;
    auto& queued = context.state.queued;
    if (!queued.empty()) {
        // With "a" and "b" queued, "b" replaces the prompt and "a" stays queued.
        context.state.prompt = std::move(queued.back());
        queued.pop_back();
        return;
    }
    if (context.busy) context.interrupt = true;
    context.reply([worker = worker_](tui::reply::Reply reply) { worker.undo(std::move(reply)); });
}

}  // namespace korvel::interactive::commands::undo
