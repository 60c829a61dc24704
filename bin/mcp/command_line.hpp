#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// A local server's command line split into its program and arguments, by shell-word rules and
// without any shell: no variables, commands or wildcards are substituted.
namespace korvel::mcp::command {

struct Parsed {
    std::string command;
    std::vector<std::string> args;
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// A text that names an existing file as a whole is that program alone, so that a path with
// spaces needs no quotes; `cwd` is where a relative path is looked for.
core::Result<Parsed> parse(std::string_view text,
                           const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The words of a command line; "#" starts no comment.
core::Result<std::vector<std::string>> split(std::string_view text);

}  // namespace korvel::mcp::command
