/*
 * Locates the sandbox executable in a given folder or beside the running program, answering with
 * an empty path when it finds none.
 */
#include "extensions/exec/helper.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace exec {

std::filesystem::path sandbox_in(const std::filesystem::path& folder) {
    auto candidate = folder / sandbox_program;
    std::error_code error;
    // With the error code, a failed lookup counts as absent instead of throwing.
    return std::filesystem::is_regular_file(candidate, error) ? candidate : std::filesystem::path();
}

std::filesystem::path sandbox_beside_program() {
    auto own = platform::process::current_executable();
    return own ? sandbox_in(own->parent_path()) : std::filesystem::path();
}

}  // namespace exec
