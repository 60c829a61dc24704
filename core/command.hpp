#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/view.hpp"

namespace core::extension::command {

struct CommandInfo {
    std::string name;  // as typed after the slash
    std::string description;
};

// One suggestion for a command's argument.
struct Completion {
    std::string value;
    std::string description;
};

struct CommandOutput {
    std::vector<session::Event> events;
    Spans view;
};

using CommandTask = Task<CommandOutput>;

// A slash command of an extension.
class Command {
  public:
    virtual ~Command() = default;
    virtual CommandInfo info() const = 0;
    virtual std::vector<Completion> complete(const std::string& argument) = 0;
    virtual std::unique_ptr<CommandTask> execute(const nlohmann::json& arguments,
                                                 const session::Session& session) = 0;
};

}  // namespace core::extension::command
