#include "bin/cli/entry.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/cli/dispatch.hpp"
#include "bin/cli/grammar.hpp"
#include "bin/console/output.hpp"
#include "bin/store/shared.hpp"
#include "bin/tasks/tasks.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "platform/terminal.hpp"

namespace korvel {

namespace {

// How long the end of the program waits for side jobs that closing abandoned: told to stop, they
// leave their requests within a poll interval.
constexpr auto abandoned_grace = std::chrono::seconds(1);

// A command whose output could not be written fails with the cause; a reader that went away
// (a broken pipe) is no failure.
int checked(int status) {
    if (status != 0) return status;
    auto failure = console::output_failure();
    if (!failure) return status;
    console::print_error(fmt::format("Error: {}\n", console::failure_text("the output", *failure)));
    return 1;
}

// Ends the program in order: no thread it started may use a library once `main` has returned.
int end(int status) {
    net::http::join_preparation();
    bool settled = tasks::settle(abandoned_grace);
    store::release_shared();
    if (!settled) {
        // A job stuck where it cannot be stopped: end without the exit-time destructors that it
        // could still reach.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A console needs nothing switched on for escape sequences here. Output to a closed pipe,
    // or past the file-size limit, fails as a write error instead of ending the process.
    platform::terminal::ignore_write_signals();

    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    std::ostringstream out;
    std::ostringstream err;
    auto parsed = cli::parse(arguments, out, err);
    if (const int* status = std::get_if<int>(&parsed)) {
        console::print(out.view());
        console::print_error(err.view());
        return checked(*status);
    }

    auto result = dispatch(std::get<Cli>(parsed));
    shutdown_tool_resources();
    int status = 0;
    if (!result) {
        console::print_error(
            fmt::format("Error: {}\n", core::text::escape_controls(result.error().render())));
        status = 1;
    }
    return end(checked(status));
}

}  // namespace korvel
