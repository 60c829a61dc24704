/*
 * Records what a handler asks for in its `Context`; calling the same method again replaces the
 * earlier request.
 */
#include "tui/src/command.hpp"

namespace tui::command {

CommandInfo CommandInfo::of(const Command& command) {
    return CommandInfo{command.name(), command.description()};
}

void Context::show(core::Spans shown) {
    view = std::move(shown);
}

void Context::copy(std::string text) {
    copy_text = std::move(text);
}

void Context::reply(reply::Handler next) {
    handler = std::move(next);
}

// Commands that don't override this offer no completions.
std::vector<core::extension::command::Completion> Command::complete(const std::string&) {
    return {};
}

}  // namespace tui::command
