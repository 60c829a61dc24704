#include <fmt/core.h>

#include <string_view>

#include "extensions/exec/sandbox.hpp"

namespace {

constexpr std::string_view usage =
    "A coding agent for the command line\n"
    "\n"
    "Usage: korvel [OPTIONS] [COMMAND]\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

}  // namespace

// The command line grows with the commands; until then only help and version are answered.
int main(int argc, char** argv) {
    if (auto code = exec::sandbox::child_entry(argc, argv)) return *code;
    std::string_view arg = argc > 1 ? argv[1] : "";
    if (arg == "-h" || arg == "--help") {
        fmt::print("{}", usage);
        return 0;
    }
    if (arg == "-V" || arg == "--version") {
        fmt::print("korvel {}\n", KORVEL_VERSION);
        return 0;
    }
    fmt::print(stderr, "Error: the commands are not available yet\n");
    return 1;
}
