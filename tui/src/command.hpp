#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/client.hpp"
#include "core/command.hpp"
#include "core/span.hpp"
#include "tui/src/reply.hpp"

namespace tui::command {

class Command;

struct CommandInfo {
    std::string name;
    std::string description;

    static CommandInfo of(const Command& command);
    friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

// What a command or shortcut handler asks of the interface; applied once it returns.
struct Context {
    std::optional<core::Spans> view;
    std::optional<std::string> copy_text;
    const std::vector<CommandInfo>& commands;
    core::client::State& state;
    std::optional<reply::Handler> handler;
    bool busy = false;  // a reply answering a prompt is running
    bool exit = false;
    bool interrupt = false;

    void show(core::Spans view);
    void copy(std::string text);
    void reply(reply::Handler handler);
};

// A slash command; its name has no leading "/" and is compared exactly.
class Command {
  public:
    virtual ~Command() = default;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    virtual void run(const std::string& arguments, Context& context) = 0;
    virtual std::vector<core::extension::command::Completion> complete(const std::string& argument);
};

}  // namespace tui::command
