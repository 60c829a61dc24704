// Page text: reading the text of every page of a 216-page manual (each page read, then written
// in reading order) beside `mutool draw -F txt -o /dev/null` on the same file, both as whole
// processes; and what the reading order of one page costs beside interpreting it.
//
// Run without arguments. With `--text <root> <file>` it reads every page's text and exits: the
// child that the first measurement times.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/text/reader.hpp"
#include "platform/process.hpp"

namespace {

using child_timing::command;
using child_timing::median_ms;
using child_timing::wall_ms;
using statistics::millis_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

std::optional<pdf::document::Document> open(const fs::path& root, const std::string& file) {
    auto context = pdf::context::Context::create(root);
    if (!context) return std::nullopt;
    auto document = pdf::document::Document::open(*context, file, std::nullopt);
    if (!document) {
        fmt::print(stderr, "{}\n", document.error());
        return std::nullopt;
    }
    return std::move(*document);
}

int read_all(const fs::path& root, const std::string& file) {
    auto document = open(root, file);
    if (!document) return 1;
    auto reader = pdf::text::TextReader::create(pdf::limit::Deadline(Clock::now(), 600s));
    std::size_t bytes = 0;
    for (std::size_t page = 0; page < document->page_count(); ++page)
        bytes += reader.page(*document, page).read(false, false).size();
    fmt::print("{} pages, {} bytes of text\n", document->page_count(), bytes);
    return 0;
}

// Per page: the interpretation (best of three) and the reading order (a mean of twenty runs).
void order_cost(const fs::path& root, const std::string& file) {
    auto document = open(root, file);
    if (!document) return;
    auto reader = pdf::text::TextReader::create(pdf::limit::Deadline(Clock::now(), 600s));
    double interpreting = 0, ordering = 0, worst = 0, worst_order = 0, worst_interpreting = 0;
    std::size_t worst_page = 0;
    std::size_t items = 0;
    for (std::size_t page = 0; page < document->page_count(); ++page) {
        double best = 1e300;
        pdf::text::PageText text;
        for (int i = 0; i < 3; ++i) {
            auto start = Clock::now();
            text = reader.page(*document, page);
            best = std::min(best, millis_since(start));
        }
        // The best of five batches, so that a moment of a busy machine does not count.
        constexpr int runs = 20;
        double order = 1e300;
        for (int batch = 0; batch < 5; ++batch) {
            auto start = Clock::now();
            for (int i = 0; i < runs; ++i)
                items += text.items().size();
            order = std::min(order, millis_since(start) / runs);
        }
        interpreting += best;
        ordering += order;
        if (order / best > worst) {
            worst = order / best;
            worst_page = page;
            worst_order = order;
            worst_interpreting = best;
        }
    }
    fmt::print(
        "reading order beside interpretation: {:.3f} ms beside {:.1f} ms over all pages, {:.1f} "
        "%; worst page {} at {:.1f} % ({:.3f} ms beside {:.3f} ms; target at most 10 %; {} "
        "items)\n",
        ordering, interpreting, 100 * ordering / interpreting, worst_page + 1, 100 * worst,
        worst_order, worst_interpreting, items);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--text") return read_all(argv[2], argv[3]);

    auto self = platform::process::current_executable();
    if (!self) return 1;
    auto root = fs::temp_directory_path() / fmt::format("korvel-pdf-text-bench-{}", std::rand());
    fs::create_directories(root);
    root = fs::canonical(root);

    // 216 pages: the manual's 36, six times, with an attachment (the file of the opening
    // benchmark).
    std::ofstream(root / "note.txt") << "a note";
    std::vector<std::string> arguments{manual.string(), "--add-attachment",
                                       (root / "note.txt").string(), "--", "--pages"};
    for (int i = 0; i < 6; ++i)
        arguments.push_back(manual.string());
    arguments.insert(arguments.end(), {"--", (root / "manual.pdf").string()});
    if (wall_ms(command("qpdf", arguments)) < 0) {
        fmt::print(stderr, "qpdf could not make the 216-page file from {}\n", manual.string());
        return 1;
    }
    if (read_all(root, "manual.pdf") != 0) return 1;

    constexpr int rounds = 11;
    double ours = median_ms(command(*self, {"--text", root.string(), "manual.pdf"}), rounds);
    double mutool = median_ms(command("mutool", {"draw", "-q", "-F", "txt", "-o", "/dev/null",
                                                 (root / "manual.pdf").string()}),
                              rounds);
    fmt::print(
        "text of 216 pages (read, then written in reading order): {:.1f} ms; mutool draw -F txt: "
        "{:.1f} ms; ratio {:.2f} (target at most 1.5)\n",
        ours, mutool, ours / mutool);

    order_cost(root, "manual.pdf");
    fs::remove_all(root);
    return 0;
}
