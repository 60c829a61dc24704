/*
 * Answers a bare command with the worker's tool listing, sent through a reply, and refuses one
 * with an argument.
 */
#include "bin/interactive/commands/tools.hpp"

namespace korvel::interactive::commands::tools {

void Tools::run(const std::string& argument, tui::command::Context& context) {
    if (!argument.empty()) return refuse(context, "Usage: /tools");
    context.reply([worker = worker_](tui::reply::Reply reply) { worker.tools(std::move(reply)); });
}

}  // namespace korvel::interactive::commands::tools
