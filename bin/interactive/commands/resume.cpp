#include "bin/interactive/commands/resume.hpp"

namespace korvel::interactive::commands::resume {

void Continue::run(const std::string& argument, tui::command::Context& context) {
    if (!argument.empty()) return refuse(context, "Usage: /continue");
    context.reply([worker = worker_](tui::reply::Reply reply) { worker.resume(std::move(reply)); });
}

}  // namespace korvel::interactive::commands::resume
