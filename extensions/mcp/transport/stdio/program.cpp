/*
 * Resolves a configured command to the path of the program, either directly or by walking a PATH
 * list, before any child is started.
 */
#include "extensions/mcp/transport/stdio/program.hpp"

#include "platform/env.hpp"
#include "platform/files.hpp"

namespace mcp::transport::stdio {

std::expected<std::filesystem::path, std::error_code> program(
    std::string_view command, const std::map<std::string, std::string>& environment,
    const std::optional<std::filesystem::path>& cwd) {
    namespace stdfs = std::filesystem;
    if (command.find('/') != std::string_view::npos) {
        stdfs::path path(command);
        // made absolute here, since the child changes to `cwd` before it starts the program
        if (path.is_relative() && cwd) path = *cwd / path;
        std::error_code error;
        auto absolute = stdfs::absolute(path, error);
        // Whether the file exists is not checked on this route, unlike in the PATH search.
        return error ? path : absolute;
    }
    std::string search;
    // A PATH in the server's additions replaces the process's own entirely, even when it is empty,
    // in which case nothing is found.
    if (auto found = environment.find("PATH"); found != environment.end())
        search = found->second;
    else
        search = platform::env::get("PATH").value_or("");
    std::string_view folders = search;
    // An empty command skips the search and ends as not found; joined to a folder it would name
    // the folder itself.
    while (!command.empty()) {
        auto colon = folders.find(':');
        // For ":/usr/bin" the first entry is empty and skipped, and the second is `/usr/bin`. With
        // no colon left, `substr` takes all the rest and the loop ends after it.
        stdfs::path folder(folders.substr(0, colon));
        if (!folder.empty() && folder.is_absolute()) {
            auto candidate = folder / command;
            if (platform::files::executable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace mcp::transport::stdio
