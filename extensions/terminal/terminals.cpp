/*
 * Assembles the terminal extension: its instructions for the model and five tools, each
 * constructed from the same `context` member. The context is made once, at construction, and
 * `extension()` builds new tool objects from it on each call.
 */
#include "extensions/terminal/terminals.hpp"

#include <memory>

#include "extensions/terminal/executable.hpp"
#include "extensions/terminal/tools/input.hpp"
#include "extensions/terminal/tools/run.hpp"
#include "extensions/terminal/tools/status.hpp"
#include "extensions/terminal/tools/stop.hpp"
#include "extensions/terminal/tools/wait.hpp"

namespace terminal {

// The Bash path is looked up here, so a later change of `PATH` does not alter the path chosen for
// this object.
Terminals::Terminals() : context(tools::Context::make(executable::default_())) {}

core::extension::Extension Terminals::extension() const {
    using core::extension::ExtensionType;
    core::extension::Extension extension{
        "terminal",
        "Terminal tools, which run Bash commands in the foreground or as background jobs.",
        {}};
    // The text refers to tools and options by name, so renaming one of them means changing it here
    // as well.
    extension.items.emplace_back(ExtensionType::Instructions{
        "Use `terminal` only when no other tool can do the task, such as building, testing, or "
        "running git. Prefer its `head` and `tail` options over piping to `head` or `tail`, and "
        "run servers and other long commands with `background`; wait for a server to be ready "
        "with `terminal_wait` and `until`, and answer prompts of a job with `terminal_input`."});
    extension.items.emplace_back(std::make_shared<tools::run::Terminal>(context));
    extension.items.emplace_back(std::make_shared<tools::status::TerminalStatus>(context));
    extension.items.emplace_back(std::make_shared<tools::stop::TerminalStop>(context));
    extension.items.emplace_back(std::make_shared<tools::wait::TerminalWait>(context));
    extension.items.emplace_back(std::make_shared<tools::input::TerminalInput>(context));
    return extension;
}

}  // namespace terminal
