// fs_read of a 100 MB text file (a million lines) beside the programs that do its two parts:
// `head -n 2000` for the page and `wc -l` for the count of lines that the note gives. Prints
// the median of five wall times of each, and the memory a read of every line holds.
#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/tools/read.hpp"

namespace {

namespace stdfs = std::filesystem;
constexpr int rounds = 5;
constexpr int lines = 1'000'000;

// The median wall time of `rounds` reads after one that warms the caches, in milliseconds;
// negative when one failed.
double read_ms(const fs::context::Context& context, const nlohmann::json& arguments) {
    std::vector<double> walls;
    for (int i = 0; i <= rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!fs::tools::read::Read::run(context, arguments)) return -1;
        if (i > 0) walls.push_back(statistics::millis_since(start));
    }
    return statistics::median(std::move(walls));
}

// A figure of /proc/self/status, in KiB.
std::uint64_t status_kib(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name)) return std::stoull(line.substr(name.size()));
    }
    return 0;
}

}  // namespace

int main() {
    std::random_device random;
    auto folder = stdfs::temp_directory_path() / fmt::format("korvel-fs-read-bench-{}", random());
    stdfs::create_directories(folder);
    auto file = folder / "big.txt";
    {
        std::ofstream out(file, std::ios::binary);
        std::string text(92, 'x');
        for (int i = 1; i <= lines; ++i)
            out << fmt::format("{:07} {}\n", i, text);
    }
    auto context = fs::context::Context::create(folder);
    if (!context) return 1;

    auto before = status_kib("VmRSS:");
    auto every = fs::tools::read::Read::run(
        *context, {{"paths", {"big.txt"}}, {"limit", std::numeric_limits<std::uint64_t>::max()}});
    auto growth = status_kib("VmHWM:") - before;
    std::size_t shown =
        every ? std::get<core::session::Content::Text>(every->contents[0].kind).text.size() : 0;

    auto page = read_ms(*context, {{"paths", {"big.txt"}}});
    auto head = child_timing::median_ms(
        child_timing::command("head", {"-n", "2000", file.string()}), rounds);
    auto count =
        child_timing::median_ms(child_timing::command("wc", {"-l", file.string()}), rounds);
    auto late = read_ms(*context, {{"paths", {"big.txt"}}, {"offset", lines - 1999}});
    auto tail = child_timing::median_ms(
        child_timing::command("tail", {"-n", "2000", file.string()}), rounds);

    fmt::print("file: {:.0f} MB, {} lines; median of {} runs\n",
               static_cast<double>(stdfs::file_size(file)) / 1e6, lines, rounds);
    fmt::print("{:<38} {:8.1f} ms   {:<18} {:8.1f} ms   ratio {:.2f}\n", "fs_read of lines 1-2000",
               page, "head -n 2000", head, page / head);
    fmt::print("{:<38} {:8.1f} ms   {:<18} {:8.1f} ms   ratio {:.2f}\n", "fs_read of lines 1-2000",
               page, "wc -l", count, page / count);
    fmt::print("{:<38} {:8.1f} ms   {:<18} {:8.1f} ms   ratio {:.2f}\n",
               "fs_read of the last 2000 lines", late, "tail -n 2000", tail, late / tail);
    fmt::print(
        "fs_read of every line: {} bytes shown (the page's bound), peak memory grew by "
        "{} KiB\n",
        shown, growth);
    std::error_code ignored;
    stdfs::remove_all(folder, ignored);
    return 0;
}
