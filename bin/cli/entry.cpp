#include "bin/cli/entry.hpp"

#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/cli/dispatch.hpp"
#include "bin/cli/grammar.hpp"
#include "bin/run/output.hpp"
#include "bin/store/shared.hpp"
#include "platform/terminal.hpp"

namespace korvel {

int main(int argc, char** argv) {
    // A console needs nothing switched on for escape sequences here. Output to a closed pipe
    // fails as a write error instead of ending the process.
    platform::terminal::ignore_broken_pipes();

    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    auto parsed = cli::parse(arguments, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;

    auto result = dispatch(std::get<Cli>(parsed));
    shutdown_tool_resources();
    store::release_shared();
    if (!result) {
        run::print_error(fmt::format("Error: {}\n", result.error().render()));
        return 1;
    }
    return 0;
}

}  // namespace korvel
