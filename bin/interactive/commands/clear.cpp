#include "bin/interactive/commands/clear.hpp"

namespace korvel::interactive::commands::clear {

void Clear::run(const std::string& argument, tui::command::Context& context) {
    (void)argument;
    context.reply([worker = worker_](tui::reply::Reply reply) { worker.clear(std::move(reply)); });
}

}  // namespace korvel::interactive::commands::clear
