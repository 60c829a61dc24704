#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "tui/src/command.hpp"

namespace korvel::interactive::commands {

struct Listed {
    std::string_view name;
    std::string_view description;
};

// The built-in commands in the order they are registered.
inline constexpr std::array<Listed, 20> table{{
    {"help", "Show available commands"},
    {"model", "List the available models, or switch to one"},
    {"account", "List the accounts of the provider, or switch to one"},
    {"effort", "List the thinking levels of the model, or switch to one"},
    {"fast", "Turn fast mode on or off, which answers faster at a higher price"},
    {"mode", "List the modes, or switch to one"},
    {"continue",
     "Continue the current conversation, including an interrupted or truncated response"},
    {"undo",
     "Take back the last queued message, or roll back the last turn; changed files stay as they "
     "are"},
    {"compact", "Replace the conversation with a summary, or keep what /compact <focus> names"},
    {"copy", "Copy the last response, or the given message from the end, to the clipboard"},
    {"export", "Write the transcript to a file as Markdown or JSON"},
    {"system", "Show the system prompt, replace it with the text given, or remove it with --clear"},
    {"title", "Show the title of the session, or rename it to the text given"},
    {"tools", "List the tools and whether they are enabled"},
    {"enable", "Enable a tool, an extension, or an MCP server"},
    {"disable", "Disable a tool, an extension, or an MCP server"},
    {"cd", "Change the working directory, or go to the home directory"},
    {"pwd", "Show the working directory"},
    {"clear", "Start a new conversation"},
    {"exit", "Exit the session"},
}};

// A built-in command, named and described by its row of the table.
class Builtin : public tui::command::Command {
  public:
    explicit Builtin(std::string_view name);
    std::string name() const override { return std::string(listed_.name); }
    std::string description() const override { return std::string(listed_.description); }

  private:
    Listed listed_;
};

// Shows the text in red in the command window.
void refuse(tui::command::Context& context, std::string text);

// The built-in commands in table order, then one per extension command whose name no built-in
// command has.
std::vector<std::unique_ptr<tui::command::Command>> all(const worker::Worker& worker,
                                                        const catalog::Catalog& catalog,
                                                        const worker::CommandList& extensions);

}  // namespace korvel::interactive::commands
