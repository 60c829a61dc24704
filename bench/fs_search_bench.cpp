// fs_grep and fs_glob over a large tree (a copy of /usr/include and /usr/share/doc made in a
// temporary folder), timed against ripgrep on the same tree in the same run; prints the best of
// five wall times of each and the ratio.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/tools/glob.hpp"
#include "extensions/fs/src/tools/grep.hpp"
#include "platform/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int rounds = 5;

// The best wall time of `rounds` runs, in milliseconds, after one run that warms the caches.
double best(const std::function<bool()>& work) {
    if (!work()) return -1;
    double fastest = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!work()) return -1;
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fastest;
}

// Runs ripgrep in `directory`, its output read and dropped; false when it fails.
bool ripgrep(const stdfs::path& directory, std::vector<std::string> arguments) {
    platform::process::Command command;
    command.program = "rg";
    command.arguments = std::move(arguments);
    command.directory = directory;
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return false;
    char buffer[1 << 16];
    while (true) {
        auto got = child->output->read(buffer);
        if (!got || *got == 0) break;
    }
    auto status = child->wait();
    return status && status->code.has_value() && *status->code <= 1;
}

struct Line {
    std::string what;
    double ours;
    double theirs;
    std::string against;
};

}  // namespace

int main() {
    std::random_device random;
    auto tree = stdfs::temp_directory_path() / fmt::format("korvel-fs-bench-{}", random());
    std::error_code code;
    stdfs::create_directories(tree, code);
    for (auto [from, to] : {std::pair{"/usr/include", "include"}, {"/usr/share/doc", "doc"}}) {
        stdfs::copy(from, tree / to,
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, code);
        if (code) {
            fmt::print(stderr, "cannot copy {}: {}\n", from, code.message());
            stdfs::remove_all(tree, code);
            return 1;
        }
    }
    auto context = fs::context::Context::create(tree);
    if (!context) return 1;

    std::size_t lines_found = 0;
    auto grep = [&](nlohmann::json arguments) {
        return [&, arguments] {
            auto result = fs::tools::grep::Grep::run(*context, arguments);
            if (result) lines_found = result->page["total"].get<std::size_t>();
            return result.has_value();
        };
    };
    auto glob = [&](nlohmann::json arguments) {
        return
            [&, arguments] { return fs::tools::glob::Glob::run(*context, arguments).has_value(); };
    };
    auto rg = [&](std::vector<std::string> arguments) {
        return [&, arguments] { return ripgrep(tree, arguments); };
    };

    std::vector<Line> lines;
    auto compare = [&](std::string what, double ours, double theirs, std::string against) {
        lines.push_back({std::move(what), ours, theirs, std::move(against)});
    };
    const std::string literal = "static inline";
    const std::string expression = "static\\s+inline\\s+\\w+";
    auto literal_ours = best(grep({{"pattern", literal}, {"literal", true}}));
    auto literal_found = lines_found;
    compare("fs_grep literal `static inline`", literal_ours, best(rg({"-j1", "-n", "-F", literal})),
            "rg -j1 -n -F");
    compare("fs_grep literal `static inline`", literal_ours,
            best(rg({"-j1", "-n", "-P", "-F", literal})), "rg -j1 -n -P -F");
    auto regex_ours = best(grep({{"pattern", expression}}));
    auto regex_found = lines_found;
    compare("fs_grep regex `static\\s+inline\\s+\\w+`", regex_ours,
            best(rg({"-j1", "-n", expression})), "rg -j1 -n");
    compare("fs_grep regex `static\\s+inline\\s+\\w+`", regex_ours,
            best(rg({"-j1", "-n", "-P", expression})), "rg -j1 -n -P");
    auto glob_ours = best(glob({{"pattern", "**/*.h"}}));
    compare("fs_glob `**/*.h`", glob_ours, best(rg({"--files", "-g", "*.h"})),
            "rg --files -g '*.h'");
    compare("fs_glob `**/*.h`", glob_ours, best(rg({"-j1", "--files", "-g", "*.h"})),
            "rg -j1 --files -g '*.h'");

    fmt::print("tree: {} (copies of /usr/include and /usr/share/doc); best of {} runs\n",
               tree.native(), rounds);
    fmt::print("fs_grep found {} lines for the literal and {} for the expression\n", literal_found,
               regex_found);
    for (const auto& line : lines) {
        fmt::print("{:<42} {:8.1f} ms   {:<26} {:8.1f} ms   ratio {:.2f}\n", line.what, line.ours,
                   line.against, line.theirs, line.ours / line.theirs);
    }
    stdfs::remove_all(tree, code);
    return 0;
}
