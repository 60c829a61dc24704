// fs_grep over trees of about 20, 138 and 419 MB (copies of parts of /usr/include made in a
// temporary folder) and over one generated file of 150 MB, and fs_glob over the middle tree,
// each timed against ripgrep with its default threads on the same input in the same run, and
// the walk of each tree with its readers against the walk on one thread; prints the best of
// five wall times of each and the ratio.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/tools/glob.hpp"
#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/src/walk.hpp"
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

// A folder below `base` holding copies of `sources`, each under the name given; false when a
// copy fails.
bool copy_tree(const stdfs::path& folder,
               const std::vector<std::pair<std::string, std::string>>& sources) {
    std::error_code code;
    stdfs::create_directories(folder, code);
    for (const auto& [from, to] : sources) {
        stdfs::copy(from, folder / to,
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, code);
        if (code) {
            fmt::print(stderr, "cannot copy {}: {}\n", from, code.message());
            return false;
        }
    }
    return true;
}

// The size of the regular files below `folder`, in MB.
double megabytes(const stdfs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code code;
    for (auto it = stdfs::recursive_directory_iterator(folder, code);
         it != stdfs::recursive_directory_iterator(); it.increment(code)) {
        if (it->is_regular_file(code) && !it->is_symlink(code)) total += it->file_size(code);
    }
    return static_cast<double>(total) / 1e6;
}

}  // namespace

int main() {
    std::random_device random;
    auto base = stdfs::temp_directory_path() / fmt::format("korvel-fs-bench-{}", random());
    std::error_code code;
    struct Tree {
        std::string name;
        std::vector<std::pair<std::string, std::string>> sources;
    };
    const std::vector<Tree> trees = {
        {"small", {{"/usr/include/c++", "c++"}, {"/usr/include/linux", "linux"}}},
        {"medium", {{"/usr/include", "include"}}},
        {"large", {{"/usr/include", "a"}, {"/usr/include", "b"}, {"/usr/include", "c"}}},
    };
    for (const auto& tree : trees) {
        if (!copy_tree(base / tree.name, tree.sources)) {
            stdfs::remove_all(base, code);
            return 1;
        }
    }
    // One file of 150 MB, a quarter of its lines matching.
    auto file_folder = base / "file";
    stdfs::create_directories(file_folder, code);
    {
        std::FILE* out = std::fopen((file_folder / "big.log").c_str(), "wb");
        if (!out) return 1;
        for (std::uint64_t i = 0, written = 0; written < 150'000'000; ++i) {
            auto line = fmt::format("{:09} {} the quick brown fox jumps over the lazy dog\n", i,
                                    i % 4 == 0 ? "static inline" : "dynamic inline");
            std::fwrite(line.data(), 1, line.size(), out);
            written += line.size();
        }
        std::fclose(out);
    }

    std::vector<Line> lines;
    const std::string literal = "static inline";
    const std::string expression = "static\\s+inline\\s+\\w+";
    auto rg = [&](const stdfs::path& folder, std::vector<std::string> arguments) {
        return [folder, arguments] { return ripgrep(folder, arguments); };
    };
    std::vector<std::string> found;
    auto search = [&](const std::string& name, const stdfs::path& folder, double size) {
        auto context = fs::context::Context::create(folder);
        if (!context) return false;
        auto grep = [&](nlohmann::json arguments) {
            return [&, arguments] {
                auto result = fs::tools::grep::Grep::run(*context, arguments);
                if (result)
                    found.push_back(fmt::format("{}: {} lines", name,
                                                result->page["total"].get<std::size_t>()));
                return result.has_value();
            };
        };
        auto what = fmt::format("{} ({:.0f} MB)", name, size);
        lines.push_back({fmt::format("fs_grep literal, {}", what),
                         best(grep({{"pattern", literal}, {"literal", true}})),
                         best(rg(folder, {"-n", "-F", literal})), "rg -n -F"});
        lines.push_back({fmt::format("fs_grep regex, {}", what),
                         best(grep({{"pattern", expression}})),
                         best(rg(folder, {"-n", expression})), "rg -n"});
        if (name == "tree medium") {
            auto glob = [&] {
                return fs::tools::glob::Glob::run(*context, {{"pattern", "**/*.h"}}).has_value();
            };
            lines.push_back({fmt::format("fs_glob `**/*.h`, {}", what), best(glob),
                             best(rg(folder, {"--files", "-g", "*.h"})), "rg --files -g"});
        }
        if (name != "one file") {
            // The walk alone, with its readers ahead and on the caller's thread only.
            auto walked = [folder](std::size_t readers) {
                return [folder, readers] {
                    fs::walk::Walk walk({folder, false, std::nullopt, readers});
                    std::size_t items = 0;
                    while (walk.next())
                        ++items;
                    return items > 0;
                };
            };
            fs::walk::Walk::Settings defaults;
            lines.push_back({fmt::format("walk, {} readers, {}", defaults.readers, what),
                             best(walked(defaults.readers)), best(walked(0)), "one thread"});
        }
        return true;
    };
    for (const auto& tree : trees) {
        if (!search("tree " + tree.name, base / tree.name, megabytes(base / tree.name))) return 1;
    }
    if (!search("one file", file_folder, megabytes(file_folder))) return 1;

    fmt::print("trees and file below {}; best of {} runs; literal `{}`, regex `{}`\n",
               base.native(), rounds, literal, expression);
    for (std::size_t i = 0; i < found.size(); i += rounds + 1)
        fmt::print("  fs_grep found, {}\n", found[i]);
    for (const auto& line : lines) {
        fmt::print("{:<34} {:8.1f} ms   {:<16} {:8.1f} ms   ratio {:.2f}{}\n", line.what, line.ours,
                   line.against, line.theirs, line.ours / line.theirs,
                   line.against == "one thread" ? "" : " (target 1.2)");
    }
    stdfs::remove_all(base, code);
    return 0;
}
