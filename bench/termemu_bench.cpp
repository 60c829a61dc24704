// 10 MB of `seq`-like output with SGR colours through `cat` in an 80×24 emulated terminal, from
// spawn until the output has closed and been parsed, beside tmux 3.3a on the same file (a
// detached `tmux -L` session of 80×24 running `cat f; tmux wait -S done`). Alternated, 5 rounds
// each, medians; target: ours at most as long as tmux.
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/termemu/emulator.hpp"
#include "platform/process.hpp"

namespace {

using statistics::median;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

fs::path make_input(const fs::path& dir) {
    auto path = dir / "colours.txt";
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (unsigned n = 1; written < 10'000'000; ++n) {
        auto line = fmt::format("\x1b[3{}m{}\x1b[0m\n", n % 8, n);
        out << line;
        written += line.size();
    }
    return path;
}

double ours(const fs::path& input) {
    auto start = Clock::now();
    auto emulator = termemu::emulator::Emulator::spawn(
        {"cat " + input.string(), input.parent_path(), {}, 24, 80});
    if (!emulator) {
        fmt::print(stderr, "spawn failed: {}\n", emulator.error().message());
        std::exit(1);
    }
    std::atomic<bool> interrupt = false;
    (void)(*emulator)->wait<bool>(Clock::now() + std::chrono::minutes(2), interrupt,
                                  [](termemu::emulator::State& state) -> std::optional<bool> {
                                      if (state.closed) return true;
                                      return std::nullopt;
                                  });
    return seconds(Clock::now() - start);
}

double tmux(const fs::path& input, int round) {
    auto server = fmt::format("korvel-termemu-bench-{}", round);
    auto script = fmt::format(
        "tmux -L {0} -f /dev/null new-session -d -x 80 -y 24 'cat {1}; tmux -L {0} wait -S done'"
        " && tmux -L {0} wait done",
        server, input.string());
    platform::process::Command command{"bash", {"-c", script}};
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child || !child->wait()) std::exit(1);
    auto took = seconds(Clock::now() - start);
    platform::process::Command kill{"tmux", {"-L", server, "kill-server"}};
    kill.error = platform::process::Stdio::Null;
    if (auto killer = platform::process::Child::spawn(kill)) (void)killer->wait();
    return took;
}

}  // namespace

int main() {
    auto dir = fs::temp_directory_path() / "korvel-termemu-bench";
    fs::create_directories(dir);
    auto input = make_input(dir);
    std::vector<double> our_times;
    std::vector<double> tmux_times;
    for (int round = 0; round < 5; ++round) {
        our_times.push_back(ours(input));
        tmux_times.push_back(tmux(input, round));
    }
    double a = median(our_times);
    double b = median(tmux_times);
    fmt::print("10 MB of coloured seq output through cat at 80x24 (median of 5)\n");
    fmt::print("  korvel emulator: {:.3f} s\n  tmux 3.3a:       {:.3f} s\n  ratio: {:.2f} ({})\n",
               a, b, a / b, a <= b ? "within target" : "over target");
    fs::remove_all(dir);
    return 0;
}
