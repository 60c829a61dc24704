#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mcp::transport::stdio {

// The program to start for a configured command. A command with "/" is used as given, a relative
// one against the working directory `cwd` when one is configured. Any other name is looked up in
// the PATH of `environment` (the server's additions), else in this process's PATH: the first
// regular, executable file in an absolute entry wins. A bare name is never taken from the current
// directory; when nothing is found the error is "No such file or directory".
std::expected<std::filesystem::path, std::error_code> program(
    std::string_view command, const std::map<std::string, std::string>& environment,
    const std::optional<std::filesystem::path>& cwd);

}  // namespace mcp::transport::stdio
