// The PDF tools as whole processes: `pdf_search` for a pattern without matches over the 216
// pages of the manual beside `mutool draw -F txt -o /dev/null`, and `pdf_render` of one page at
// 150 dpi beside `mutool draw -r 150 -o page.png` of that page.
//
// Run without arguments. With `--search <root> <file>` or `--render <root> <file>` it runs that
// call once and exits: the children that the measurements time.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_timing.hpp"
#include "extensions/pdf/src/tools/render.hpp"
#include "extensions/pdf/src/tools/search.hpp"
#include "platform/process.hpp"

namespace {

using child_timing::command;
using child_timing::median_ms;
using child_timing::wall_ms;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

int call_once(const std::string& tool, const fs::path& root, const std::string& file) {
    auto context = pdf::context::Context::create(root);
    if (!context) return 2;
    pdf::limit::Deadline deadline(Clock::now(), 600s);
    pdf::tools::Value value;
    if (tool == "--search") {
        value = pdf::tools::search::Search::run(
            *context, {{"path", file}, {"pattern", "zqxjkv"}, {"literal", true}}, deadline);
    } else {
        // 612 × 792 points at 150 dpi: 1275 × 1650 pixels.
        value = pdf::tools::render::Render::run(
            *context, {{"path", file}, {"maxSize", 1650}, {"maxPixels", 1275 * 1650}}, deadline);
    }
    if (!value) {
        fmt::print(stderr, "{}\n", value.error());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) return call_once(argv[1], argv[2], argv[3]);

    auto self = platform::process::current_executable();
    if (!self) return 1;
    auto root = fs::temp_directory_path() / fmt::format("korvel-pdf-tools-bench-{}", std::rand());
    fs::create_directories(root);
    root = fs::canonical(root);

    // 216 pages: the manual's 36, six times.
    std::vector<std::string> arguments{manual.string(), "--pages"};
    for (int i = 0; i < 6; ++i)
        arguments.push_back(manual.string());
    arguments.insert(arguments.end(), {"--", (root / "manual.pdf").string()});
    if (wall_ms(command("qpdf", arguments)) < 0) {
        fmt::print(stderr, "qpdf could not make the 216-page file from {}\n", manual.string());
        return 1;
    }
    auto file = (root / "manual.pdf").string();
    if (call_once("--search", root, "manual.pdf") != 0) return 1;

    constexpr int rounds = 7;
    double search = median_ms(command(*self, {"--search", root.string(), "manual.pdf"}), rounds);
    double text =
        median_ms(command("mutool", {"draw", "-q", "-F", "txt", "-o", "/dev/null", file}), rounds);
    fmt::print(
        "pdf_search without matches over 216 pages: {:.1f} ms; mutool draw -F txt: {:.1f} ms; "
        "ratio {:.2f} (target at most 1.5)\n",
        search, text, search / text);

    double render = median_ms(command(*self, {"--render", root.string(), "manual.pdf"}), rounds);
    double draw = median_ms(command("mutool", {"draw", "-q", "-r", "150", "-o",
                                               (root / "page.png").string(), file, "1"}),
                            rounds);
    fmt::print(
        "pdf_render of page 1 at 150 dpi: {:.1f} ms; mutool draw -r 150: {:.1f} ms; ratio {:.2f} "
        "(target at most 1.2)\n",
        render, draw, render / draw);
    fs::remove_all(root);
    return 0;
}
