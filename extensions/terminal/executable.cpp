/*
 * Picks the shell by walking PATH from left to right and asking the file system about each folder;
 * nothing is cached, so a changed PATH counts at the next call.
 */
#include "extensions/terminal/executable.hpp"

#include <string_view>

#include "platform/env.hpp"

namespace terminal::executable {

std::filesystem::path default_() {
    namespace stdfs = std::filesystem;
    auto path = platform::env::get("PATH").value_or("");
    std::string_view folders = path;
    while (!folders.empty()) {
        auto colon = folders.find(':');
        auto folder = folders.substr(0, colon);
        // The last folder needs its own case: `npos + 1` wraps to 0, which would keep the same
        // text and loop forever.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // Empty entries, as in `a::b`, are not read as the current directory.
        if (folder.empty()) continue;
        auto candidate = stdfs::path(folder) / "bash";
        std::error_code error;
        auto status = stdfs::status(candidate, error);
        constexpr auto executable =
            stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec;
        if (!error && stdfs::is_regular_file(status) &&
            (status.permissions() & executable) != stdfs::perms::none)
            return candidate;
    }
    return "/bin/bash";
}

}  // namespace terminal::executable
