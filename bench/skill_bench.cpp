// Skill discovery, which every tool-set assembly runs: its cost in a workspace and home without
// skill folders (target at most 50 µs), and over a root of 2000 folders holding 200 skills
// against `find -L <root> -maxdepth 5 -name SKILL.md -exec cat {} +` on the same tree with warm
// caches (target at most 2×). Prints the best of several runs of each.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "extensions/skill/src/skills.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The best wall time of `rounds` runs, in microseconds, after one run that warms the caches.
double best(int rounds, const std::function<bool()>& work) {
    if (!work()) return -1;
    double fastest = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!work()) return -1;
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return fastest;
}

bool find(const stdfs::path& root) {
    platform::process::Command command;
    command.program = "find";
    command.arguments = {"-L",       root.string(), "-maxdepth", "5",  "-name",
                         "SKILL.md", "-exec",       "cat",       "{}", "+"};
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Null;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return false;
    auto status = child->wait();
    return status && status->code == 0;
}

void write(const stdfs::path& path, const std::string& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// 100 folders of 19 each: 1800 plain folders and 200 skills, each with a script beside it.
void plant(const stdfs::path& root) {
    for (int group = 0; group < 100; ++group) {
        for (int child = 0; child < 19; ++child) {
            auto folder =
                root / fmt::format("group-{:02}", group) / fmt::format("item-{:02}", child);
            if (child >= 2) {
                stdfs::create_directories(folder);
                continue;
            }
            auto name = fmt::format("skill-{:02}-{}", group, child);
            folder = folder.parent_path() / name;
            write(folder / "SKILL.md",
                  fmt::format("---\nname: {}\ndescription: Does task {} of group {}: the steps "
                              "below.\nlicense: MIT\nmetadata:\n  version: \"1.0\"\n---\n\n# "
                              "Steps\n\n1. Read the files.\n2. Change them.\n3. Run the tests.\n",
                              name, child, group));
            write(folder / "scripts" / "run.sh", "#!/bin/sh\necho run\n");
        }
    }
}

}  // namespace

int main() {
    std::random_device random;
    auto base = stdfs::canonical(stdfs::temp_directory_path()) /
                fmt::format("korvel-skill-bench-{}", random());
    auto empty = base / "empty";
    auto full = base / "full";
    stdfs::create_directories(empty / "home");
    stdfs::create_directories(full / "home");
    auto root = full / "work" / ".agents" / "skills";
    plant(root);

    platform::env::set("HOME", (empty / "home").native());
    double bare = best(2000, [&] { return skill::Skills::discover(empty).warnings().empty(); });
    platform::env::set("HOME", (full / "home").native());
    std::size_t skills = 0;
    double ours = best(10, [&] {
        auto found = skill::Skills::discover(full / "work");
        skills = found.catalog().skills().size();
        return found.warnings().empty();
    });
    double theirs = best(10, [&] { return find(root); });
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
    if (bare < 0 || ours < 0 || theirs < 0 || skills != 200) {
        fmt::print(stderr, "a run failed ({} skills found)\n", skills);
        return 1;
    }
    fmt::print("discovery without skill folders: {:.1f} µs (target: at most 50 µs)\n", bare);
    fmt::print(
        "discovery of 200 skills in 2000 folders: {:.2f} ms; find -L … -exec cat: {:.2f} ms; "
        "ratio {:.2f} (target: at most 2)\n",
        ours / 1000, theirs / 1000, ours / theirs);
}
