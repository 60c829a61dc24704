#include "bin/interactive/commands/compact.hpp"

namespace korvel::interactive::commands::compact {

void Compact::run(const std::string& argument, tui::command::Context& context) {
    context.reply([worker = worker_, focus = argument](tui::reply::Reply reply) {
        worker.compact(focus, std::move(reply));
    });
}

}  // namespace korvel::interactive::commands::compact
