#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::sessions::command {

// The options of `korvel session`.
struct Arguments {
    std::optional<std::string> id;
    bool all = false;
    bool remove = false;  // `--delete`
    std::optional<std::string> title;
    std::uint64_t limit = 20;
    std::optional<std::string> prompt;
    bool no_tools = false;
    std::vector<std::filesystem::path> mcp_configs;
};

}  // namespace korvel::sessions::command

namespace korvel::sessions {

// How a saved session continues without a prompt (the interactive mode), with the MCP
// configuration files, absent without tools.
using Interactive = std::function<core::Result<void>(
    core::session::Session, const std::optional<std::vector<std::filesystem::path>>&)>;

// Lists, deletes, renames or continues saved sessions as the arguments say.
core::Result<void> run(const command::Arguments& arguments, const Interactive& interactive);

}  // namespace korvel::sessions
