#include "bin/interactive/commands/system.hpp"

namespace korvel::interactive::commands::system {

void System::run(const std::string& argument, tui::command::Context& context) {
    if (argument.empty()) {
        context.reply(
            [worker = worker_](tui::reply::Reply reply) { worker.system(std::move(reply)); });
        return;
    }
    auto text = argument == "--clear" ? std::string() : argument;
    context.reply([worker = worker_, text = std::move(text)](tui::reply::Reply reply) {
        worker.change_system(text, std::move(reply));
    });
}

}  // namespace korvel::interactive::commands::system
