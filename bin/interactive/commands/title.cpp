#include "bin/interactive/commands/title.hpp"

namespace korvel::interactive::commands::title {

void Title::run(const std::string& argument, tui::command::Context& context) {
    context.reply([worker = worker_, text = argument](tui::reply::Reply reply) {
        worker.title(text, std::move(reply));
    });
}

}  // namespace korvel::interactive::commands::title
