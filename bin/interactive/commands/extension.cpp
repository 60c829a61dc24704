#include "bin/interactive/commands/extension.hpp"

namespace korvel::interactive::commands::extension {

Extension::Extension(const core::extension::command::Command& command, worker::Worker worker)
    : worker_(std::move(worker)) {
    auto info = command.info();
    name_ = std::move(info.name);
    description_ = std::move(info.description);
}

void Extension::run(const std::string& argument, tui::command::Context& context) {
    context.reply([worker = worker_, name = name_, argument](tui::reply::Reply reply) {
        worker.command(name, argument, std::move(reply));
    });
}

std::vector<core::extension::command::Completion> Extension::complete(const std::string& argument) {
    return worker_.complete(name_, argument);
}

}  // namespace korvel::interactive::commands::extension
